/*
 * Implements the HTTP/1.x request and response objects on top of a Verbindung. Request takes a
 * parsed AnfrageKopf, splits the target into path and query, and decides the body framing: length,
 * chunked, or a framing fault. It hands out the body lazily as an istream backed by LaengenLeser
 * or ChunkLeser. formularLaden reads an urlencoded or multipart body once and caches the result or
 * its error. Response collects fields, then either sends a buffered body in abschliessen or
 * streams after streamBeginnen through SendePuffer, which holds the header until the first body
 * bytes and enforces the announced length.
 */
#include "core/http.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

#include <Poco/Net/MessageHeader.h>
#include <Poco/Net/MultipartReader.h>
#include <Poco/Exception.h>
#include <Poco/Net/NameValueCollection.h>

#include "core/text.hpp"

namespace orvana {

HochgeladeneDatei::~HochgeladeneDatei() {
  // A spilled upload owns its temporary file, which is unlinked when the object is destroyed.
  if (!tempPfad.empty()) ::unlink(tempPfad.c_str());
}

// Uploads kept in memory return a copy of daten; spilled ones are read back from disk on each
// call.
Wert<std::string> HochgeladeneDatei::inhalt() const {
  if (imSpeicher) return daten;
  std::ifstream f(tempPfad, std::ios::binary);
  if (!f) return fehler("open " + tempPfad + ": cannot read temporary upload");
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

namespace {

// Go's url.ParseQuery: pairs with ';' or bad escapes are skipped.
void queryParsen(std::string_view q, std::vector<std::pair<std::string, std::string>>& aus) {
  for (const auto& paar : teile(q, '&')) {
    // Empty pairs and pairs containing ';' are dropped. A pair without '=' gets an empty value,
    // and a pair whose key or value fails to decode is skipped whole.
    if (paar.empty() || paar.find(';') != std::string::npos) continue;
    auto gl = paar.find('=');
    std::string k, v;
    if (!prozentDekodieren(std::string_view(paar).substr(0, gl), true, k)) continue;
    if (gl != std::string::npos && !prozentDekodieren(std::string_view(paar).substr(gl + 1), true, v))
      continue;
    aus.emplace_back(std::move(k), std::move(v));
  }
}

// Parameters of a Content-Disposition header, read like Go's mime.ParseMediaType: inside a
// quoted value a backslash escapes only a special character, so a full Windows path sent
// unescaped ("C:\dev\foo.png") keeps its backslashes.
std::map<std::string, std::string> dispositionParameter(std::string_view kopf) {
  std::map<std::string, std::string> aus;
  auto spezial = [](char c) { return std::string_view("()<>@,;:\\\"/[]?=").find(c) != std::string_view::npos; };
  auto leer = [](char c) { return c == ' ' || c == '\t'; };
  // Parameters start after the first ';'; the disposition type before it is not returned.
  size_t i = kopf.find(';');
  while (i != std::string_view::npos && i < kopf.size()) {
    ++i;  // the ';'
    while (i < kopf.size() && leer(kopf[i])) ++i;
    size_t gl = kopf.find('=', i);
    if (gl == std::string_view::npos) break;
    std::string schluessel = klein(trimLeer(kopf.substr(i, gl - i)));
    i = gl + 1;
    std::string wert;
    if (i < kopf.size() && kopf[i] == '"') {
      bool zu = false;
      for (++i; i < kopf.size(); ++i) {
        char c = kopf[i];
        if (c == '"') {
          zu = true;
          ++i;
          break;
        }
        // Example: filename="a\"b" yields a"b.
        if (c == '\\' && i + 1 < kopf.size() && spezial(kopf[i + 1])) c = kopf[++i];
        wert.push_back(c);
      }
      // An unterminated quoted value ends the parse, and parameters already read are kept.
      if (!zu) break;
    } else {
      while (i < kopf.size() && kopf[i] != ';' && !leer(kopf[i])) wert.push_back(kopf[i++]);
    }
    // Names are lower-cased and the first occurrence of a name wins.
    if (!aus.count(schluessel)) aus.emplace(std::move(schluessel), std::move(wert));
    i = kopf.find(';', i);
  }
  return aus;
}

using BodyFehler = std::runtime_error;

// Sends "100 Continue" before the first body byte is read, for a client that waits
// for it (Expect: 100-continue); an answer without reading the body never invites it.
struct Fortsetzung {
  Verbindung& v;
  bool offen;
  // Sent at most once, right before the first body read. A failed send throws, so the reading
  // istream goes bad.
  void vorDemLesen() {
    if (!offen) return;
    offen = false;
    if (!v.senden("HTTP/1.1 100 Continue\r\n\r\n")) throw BodyFehler("connection lost");
  }
};

// A body of known length. A connection that ends before the last byte throws, which the
// istream turns into badbit: a cut-off upload must not look like a short file.
class LaengenLeser : public std::streambuf {
 public:
  LaengenLeser(Verbindung& v, uint64_t laenge, bool fortsetzen) : v_(v), rest_(laenge), f_{v, fortsetzen} {}

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    if (rest_ == 0) return traits_type::eof();
    f_.vorDemLesen();
    // Reads never ask for more than the bytes left, so the next request on the connection is not
    // consumed.
    auto n = static_cast<size_t>(std::min<uint64_t>(rest_, sizeof puffer_));
    ssize_t k = v_.lesen(puffer_, n);
    if (k <= 0) throw BodyFehler("body cut off");
    rest_ -= static_cast<uint64_t>(k);
    setg(puffer_, puffer_, puffer_ + k);
    return traits_type::to_int_type(*gptr());
  }

 private:
  Verbindung& v_;
  uint64_t rest_;
  Fortsetzung f_;
  char puffer_[65536];
};

// Chunked transfer coding (RFC 9112 7.1) read strictly: a connection that ends inside a
// chunk or before the last chunk is an error, not the end of the body. Every fault
// throws, which the istream turns into badbit.
class ChunkLeser : public std::streambuf {
 public:
  ChunkLeser(Verbindung& v, bool fortsetzen) : s_(v), f_{v, fortsetzen} {}

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    if (ende_) return traits_type::eof();
    f_.vorDemLesen();
    // Between chunks the next size line is read; a zero size ends the body after its trailer.
    if (rest_ == 0 && !kopfLesen()) return traits_type::eof();
    auto n = static_cast<size_t>(std::min<uint64_t>(rest_, sizeof puffer_));
    ssize_t k = s_.lesen(puffer_, n);
    if (k <= 0) throw BodyFehler("chunked body cut off");
    rest_ -= static_cast<uint64_t>(k);
    // The CRLF after a chunk's last byte is consumed at once, and any other content there is a
    // fault.
    if (rest_ == 0 && !zeile().empty()) throw BodyFehler("chunk not followed by CRLF");
    setg(puffer_, puffer_, puffer_ + k);
    return traits_type::to_int_type(*gptr());
  }

 private:
  std::string zeile() {
    std::string z;
    while (true) {
      int c = s_.zeichen();
      if (c < 0) throw BodyFehler("chunked body cut off");
      if (c == '\n') break;
      // Size and trailer lines are capped at 4096 bytes.
      if (z.size() >= 4096) throw BodyFehler("chunk line too long");
      z.push_back(static_cast<char>(c));
    }
    if (!z.empty() && z.back() == '\r') z.pop_back();
    return z;
  }
  // The size line of the next chunk; false after the last chunk and its trailer.
  bool kopfLesen() {
    std::string z = zeile();
    size_t i = 0;
    uint64_t groesse = 0;
    for (; i < z.size() && std::isxdigit(static_cast<unsigned char>(z[i])); ++i) {
      // At most 15 hex digits keeps the size below 2^60, so groesse*16 cannot overflow.
      if (i >= 15) throw BodyFehler("chunk size too large");
      char c = z[i];
      groesse = groesse * 16 + static_cast<uint64_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    // At least one hex digit is needed. After the digits only ';' or a blank may follow, and the
    // rest of the line is ignored.
    if (i == 0 || (i < z.size() && z[i] != ';' && z[i] != ' ' && z[i] != '\t'))
      throw BodyFehler("invalid chunk size");
    if (groesse > 0) {
      rest_ = groesse;
      return true;
    }
    // Trailer fields are read and discarded until the empty line, capped at 64 KiB in total.
    size_t trailer = 0;
    for (std::string t = zeile(); !t.empty(); t = zeile())
      if ((trailer += t.size()) > 65536) throw BodyFehler("chunk trailer too large");
    ende_ = true;
    return false;
  }

  Verbindung& s_;
  Fortsetzung f_;
  uint64_t rest_ = 0;
  bool ende_ = false;
  char puffer_[65536];
};

// Returns the lower-cased media type without parameters; "Multipart/Form-Data; boundary=x" gives
// "multipart/form-data". Parameters go to params when it is given.
std::string medienTyp(const std::string& contentType, Poco::Net::NameValueCollection* params) {
  std::string wert;
  Poco::Net::NameValueCollection p;
  Poco::Net::MessageHeader::splitParameters(contentType, wert, p);
  if (params) *params = p;
  return klein(trimLeer(wert));
}

}  // namespace

Request::Request(AnfrageKopf kopf, std::string peerIP, Verbindung* v)
    : kopf_(std::move(kopf)), peerIP_(std::move(peerIP)), verbindung_(v) {
  std::string_view z = kopf_.ziel;
  // Absolute-form targets carry scheme and host before the path.
  if (z.starts_with("http://") || z.starts_with("https://")) {
    auto s = z.find("//");
    auto p = z.find('/', s + 2);
    z = p == std::string_view::npos ? std::string_view("/") : z.substr(p);
  }
  auto q = z.find('?');
  rohPfad_ = std::string(z.substr(0, q));
  if (q != std::string_view::npos) rohQuery_ = std::string(z.substr(q + 1));
  // The path is percent-decoded; when decoding fails, the raw path is used as is.
  if (!prozentDekodieren(rohPfad_, false, pfad_)) pfad_ = rohPfad_;
  if (!rohQuery_.empty()) queryParsen(rohQuery_, queryWerte_);

  // Framing of the body (RFC 9112 6): chunked wins over a length; any other transfer
  // coding cannot be read; lengths must be plain digits and agree with each other.
  bool hatTE = false;
  for (const auto& [n, w] : kopf_.felder) {
    if (gleichOhneFall(n, "Transfer-Encoding")) {
      hatTE = true;
      // Only a single chunked coding is accepted. Any other coding, a list such as "gzip,
      // chunked", or a repeated Transfer-Encoding field sets 501.
      if (gleichOhneFall(trimLeer(w), "chunked") && !chunked_) chunked_ = true;
      else rahmenFehler_ = 501;
    } else if (gleichOhneFall(n, "Content-Length")) {
      std::string_view t = w;
      // At most 18 digits keeps stoll within int64_t. An empty or non-digit value gives 400.
      if (t.empty() || t.size() > 18 || t.find_first_not_of("0123456789") != std::string_view::npos) {
        rahmenFehler_ = 400;
        continue;
      }
      int64_t l = std::stoll(std::string(t));
      // Repeated equal lengths are accepted; differing ones give 400.
      if (laenge_ >= 0 && laenge_ != l) rahmenFehler_ = 400;
      laenge_ = l;
    }
  }
  // Transfer-Encoding from an HTTP/1.0 client is refused with 400.
  if (hatTE && kopf_.version < 11) rahmenFehler_ = 400;
  // With chunked framing any Content-Length is ignored.
  if (chunked_) laenge_ = -1;
}

std::string Request::host() const { return header("Host"); }

std::string Request::header(std::string_view name) const {
  const std::string* w = kopf_.feld(name);
  return w ? *w : std::string();
}

bool Request::hatHeader(std::string_view name) const { return kopf_.feld(name) != nullptr; }

std::vector<std::string> Request::headerAlle(std::string_view name) const {
  std::vector<std::string> aus;
  for (const auto& [n, w] : kopf_.felder)
    if (gleichOhneFall(n, name)) aus.push_back(w);
  return aus;
}

bool Request::willKeepAlive() const {
  bool schliessen = false, halten = false;
  for (const auto& [n, w] : kopf_.felder) {
    if (!gleichOhneFall(n, "Connection")) continue;
    for (auto teil : teile(w, ',')) {
      teil = trimLeer(teil);
      if (gleichOhneFall(teil, "close")) schliessen = true;
      if (gleichOhneFall(teil, "keep-alive")) halten = true;
    }
  }
  // "close" in any Connection field wins. Otherwise HTTP/1.1 keeps the connection, and HTTP/1.0
  // keeps it only with keep-alive.
  if (schliessen) return false;
  return kopf_.version >= 11 || halten;
}

std::optional<std::string> Request::cookie(std::string_view name) const {
  // Cookie headers in order; the first cookie of that exact name wins.
  for (const auto& [n, kopf] : kopf_.felder) {
    if (!gleichOhneFall(n, "Cookie")) continue;
    for (auto teil : teile(kopf, ';')) {
      teil = trimLeer(teil);
      auto gl = teil.find('=');
      // Cookie names compare exactly, with case, so "Sid=1" does not match "sid".
      if (gl == std::string::npos || teil.compare(0, gl, name) != 0 || gl != name.size()) continue;
      std::string wert = teil.substr(gl + 1);
      // One pair of surrounding quotes is removed from the value.
      if (wert.size() >= 2 && wert.front() == '"' && wert.back() == '"') wert = wert.substr(1, wert.size() - 2);
      return wert;
    }
  }
  return std::nullopt;
}

bool Request::wartetAufFortsetzung() const {
  // False once the body stream exists, since Fortsetzung then decides. Only HTTP/1.1 requests for
  // which hatBody holds qualify.
  if (body_ || !hatBody() || kopf_.version < 11) return false;
  const std::string* expect = kopf_.feld("Expect");
  return expect && gleichOhneFall(*expect, "100-continue");
}

std::istream& Request::body() {
  if (body_) return *body_;
  // Without a connection, without a body, or with a framing fault, the body is an empty stream, so
  // handlers read nothing.
  if (verbindung_ && hatBody() && rahmenFehler_ == 0) {
    const std::string* expect = kopf_.feld("Expect");
    bool fortsetzen = kopf_.version >= 11 && expect && gleichOhneFall(*expect, "100-continue");
    if (chunked_) bodyPuffer_ = std::make_unique<ChunkLeser>(*verbindung_, fortsetzen);
    else bodyPuffer_ = std::make_unique<LaengenLeser>(*verbindung_, static_cast<uint64_t>(laenge_), fortsetzen);
    // The istream does not own its buffer; bodyPuffer_ keeps it alive for as long as body_ exists.
    body_ = std::make_unique<std::istream>(bodyPuffer_.get());
  } else {
    body_ = std::make_unique<std::istringstream>(std::string());
  }
  return *body_;
}

bool Request::istMultipart() const {
  return medienTyp(header("Content-Type"), nullptr) == "multipart/form-data";
}

std::string Request::queryWert(std::string_view name) const {
  for (const auto& [k, v] : queryWerte_)
    if (k == name) return v;
  return "";
}

Ergebnis Request::formularLaden(uint64_t speicherGrenze, uint64_t maxGroesse) {
  // Runs once per request. Later calls return the stored error or success, since the body cannot
  // be read twice.
  if (formular_) {
    if (formularFehler_) return std::unexpected(*formularFehler_);
    return {};
  }
  formular_.emplace();
  Formular& f = *formular_;
  f.query = queryWerte_;
  auto scheitern = [&](std::string text) -> Ergebnis {
    formularFehler_ = Fehler{text};
    return fehler(std::move(text));
  };
  // Other methods get only the query values, and the body is not read.
  if (methode() != "POST" && methode() != "PUT" && methode() != "PATCH") return {};
  Poco::Net::NameValueCollection params;
  std::string typ = medienTyp(header("Content-Type"), &params);
  if (typ == "application/x-www-form-urlencoded") {
    std::string text;
    char puffer[16384];
    std::istream& in = body();
    while (in.read(puffer, sizeof puffer) || in.gcount() > 0) {
      text.append(puffer, static_cast<size_t>(in.gcount()));
      // The limit is checked after each 16 KiB block, so up to one block beyond maxGroesse is read
      // before refusal.
      if (text.size() > maxGroesse) return scheitern("http: POST too large");
    }
    queryParsen(text, f.body);
    return {};
  }
  if (typ != "multipart/form-data") return {};
  std::string grenze = params.get("boundary", "");
  // Without a boundary the multipart body cannot be split into parts.
  if (grenze.empty()) return scheitern("no multipart boundary param in Content-Type");
  try {
    Poco::Net::MultipartReader leser(body(), grenze);
    uint64_t gesamt = 0;
    uint64_t speicherRest = speicherGrenze;
    char puffer[65536];
    while (leser.hasNextPart()) {
      Poco::Net::MessageHeader kopf;
      leser.nextPart(kopf);
      auto dp = dispositionParameter(kopf.get("Content-Disposition", ""));
      std::string name = dp["name"];
      std::string dateiname = dp["filename"];
      std::istream& teil = leser.stream();
      // A part without a filename is a form value. Its bytes count toward maxGroesse, and nameless
      // values are dropped.
      if (dateiname.empty()) {
        std::string wert;
        while (teil.read(puffer, sizeof puffer) || teil.gcount() > 0) {
          wert.append(puffer, static_cast<size_t>(teil.gcount()));
          gesamt += static_cast<uint64_t>(teil.gcount());
          if (gesamt > maxGroesse) return scheitern("multipart: message too large");
        }
        if (!name.empty()) f.body.emplace_back(name, std::move(wert));
        continue;
      }
      auto d = std::make_unique<HochgeladeneDatei>();
      d->feld = name;
      d->dateiname = dateiname;
      d->contentType = kopf.get("Content-Type", "application/octet-stream");
      std::ofstream datei;
      while (teil.read(puffer, sizeof puffer) || teil.gcount() > 0) {
        auto n = static_cast<uint64_t>(teil.gcount());
        gesamt += n;
        d->groesse += n;
        if (gesamt > maxGroesse) return scheitern("multipart: message too large");
        // speicherRest is shared by all files of the request. With a 32 MiB budget and a first
        // file of 20 MiB kept in memory, a second file spills once it passes 12 MiB.
        if (d->imSpeicher && d->groesse > speicherRest) {
          // Spill to a temporary file once the part outgrows the memory budget.
          const char* tmp = std::getenv("TMPDIR");
          std::string muster = std::string(tmp && *tmp ? tmp : "/tmp") + "/orvana-upload-XXXXXX";
          // mkstemp creates a uniquely named file. Its descriptor is closed, the file is reopened
          // by name as an ofstream, and the bytes gathered so far are written first.
          int fd = ::mkstemp(muster.data());
          if (fd < 0) return scheitern("multipart: cannot create temporary file");
          ::close(fd);
          d->tempPfad = muster;
          d->imSpeicher = false;
          datei.open(muster, std::ios::binary | std::ios::trunc);
          datei.write(d->daten.data(), static_cast<std::streamsize>(d->daten.size()));
          std::string().swap(d->daten);
        }
        if (d->imSpeicher) d->daten.append(puffer, static_cast<size_t>(n));
        else datei.write(puffer, static_cast<std::streamsize>(n));
        if (!d->imSpeicher && !datei) return scheitern("multipart: cannot write temporary file");
      }
      // Only files that stayed in memory consume the budget.
      if (d->imSpeicher) speicherRest -= d->groesse;
      f.dateien.push_back(std::move(d));
    }
    // A body that ends before the closing boundary is a cut-off upload, not a short file.
    auto* mp = dynamic_cast<Poco::Net::MultipartIOS*>(&leser.stream());
    if (!mp || !mp->lastPart()) return scheitern("multipart: NextPart: EOF");
  } catch (const Poco::Exception& e) {
    // Exceptions from the multipart reader become the stored form error, prefixed with "multipart:
    // ".
    return scheitern("multipart: " + e.displayText());
  } catch (const std::exception& e) {
    return scheitern(std::string("multipart: ") + e.what());
  }
  return {};
}

std::string Request::formWert(std::string_view name) {
  // Loads the form on first use with 32 MiB in memory and 64 MiB in all. A load error is not
  // reported here, and whatever was parsed before it is still searched.
  if (!formular_) (void)formularLaden(32ull << 20, 64ull << 20);
  // Body values come before query values of the same name.
  for (const auto& [k, v] : formular_->body)
    if (k == name) return v;
  for (const auto& [k, v] : formular_->query)
    if (k == name) return v;
  return "";
}

const HochgeladeneDatei* Request::datei(std::string_view feld) {
  if (!formular_) (void)formularLaden(32ull << 20, 64ull << 20);
  for (const auto& d : formular_->dateien)
    if (d->feld == feld) return d.get();
  return nullptr;
}

namespace {
// Guesses the type of a buffered body that has none. A leading HTML tag after whitespace gives
// text/html. Any control byte other than tab, LF, FF, CR and ESC gives octet-stream; otherwise the
// type is text/plain. The "<p" and "<a" prefixes also match tags such as "<pre" or "<article".
std::string schnueffeln(const std::string& b) {
  auto anfang = b.find_first_not_of(" \t\r\n");
  if (anfang != std::string::npos) {
    std::string kopf = klein(std::string_view(b).substr(anfang, 14));
    if (kopf.starts_with("<!doctype html") || kopf.starts_with("<html") || kopf.starts_with("<head") ||
        kopf.starts_with("<body") || kopf.starts_with("<div") || kopf.starts_with("<p") ||
        kopf.starts_with("<a") || kopf.starts_with("<table"))
      return "text/html; charset=utf-8";
  }
  for (unsigned char c : b)
    if (c < 0x20 && c != '\n' && c != '\r' && c != '\t' && c != '\f' && c != 0x1b)
      return "application/octet-stream";
  return "text/plain; charset=utf-8";
}

// The Date field's value, formatted once per second and thread.
const std::string& datumJetzt() {
  // thread_local state needs no lock; the text is rebuilt only when time() moves to a new second.
  thread_local time_t zuletzt = -1;
  thread_local std::string text;
  time_t t = ::time(nullptr);
  if (t != zuletzt) {
    tm z{};
    ::gmtime_r(&t, &z);
    char puffer[64];
    std::strftime(puffer, sizeof puffer, "%a, %d %b %Y %H:%M:%S GMT", &z);
    text = puffer;
    zuletzt = t;
  }
  return text;
}

// Lower-case hex for chunk size lines: 65536 gives "10000".
std::string hex(uint64_t n) {
  char p[20];
  std::snprintf(p, sizeof p, "%llx", static_cast<unsigned long long>(n));
  return p;
}
}  // namespace

// The body of a streamed answer. The header waits in front of the first body bytes, so
// that a short answer leaves in one send; a known length is enforced (bytes beyond it
// are dropped, so the connection stays in step), an unknown one goes out chunked.
class SendePuffer : public std::streambuf {
 public:
  SendePuffer(Verbindung& v, std::string kopf, int64_t laenge, bool chunked)
      : v_(v), kopf_(std::move(kopf)), puf_(PUFFER + 2), chunked_(chunked), rest_(laenge) {
    setp(puf_.data(), puf_.data() + PUFFER);
  }
  // Sends what is left and the end of a chunked body; true when the whole body went
  // out and the connection is in step for another request.
  bool beenden() {
    // A header never sent, as with an empty body, goes out here. For a chunked body it is joined
    // with the last chunk "0\r\n\r\n".
    if (!leeren({})) return false;
    if (chunked_) {
      std::string ende = kopf_ + "0\r\n\r\n";
      kopf_.clear();
      if (!v_.senden(ende)) kaputt_ = true;
    } else if (!kopf_.empty()) {
      if (!v_.senden(kopf_)) kaputt_ = true;
      kopf_.clear();
    }
    // False when fewer bytes went out than announced (rest_ > 0) or the body was close-delimited,
    // so the connection is not reused.
    return !kaputt_ && rest_ <= 0 && !chunkedOhneEnde_;
  }
  bool direkt(int dateiFd, uint64_t start, uint64_t laenge) {
    // Buffered bytes are flushed first so the file data follows them in order. Chunked bodies
    // cannot use this path.
    if (chunked_ || !leeren({})) return false;
    if (!kopf_.empty()) {
      if (!v_.senden(kopf_)) return !(kaputt_ = true);
      kopf_.clear();
    }
    // The send is clipped to the length still announced, as stream writes are.
    if (rest_ >= 0) laenge = std::min<uint64_t>(laenge, static_cast<uint64_t>(rest_));
    if (!v_.dateiSenden(dateiFd, start, laenge)) return !(kaputt_ = true);
    if (rest_ >= 0) rest_ -= static_cast<int64_t>(laenge);
    return true;
  }
  // A close-delimited body (HTTP/1.0 client, unknown length) ends with the connection.
  void ohneEnde() { chunkedOhneEnde_ = true; }

 protected:
  // Called when the buffer is full: the buffer is sent, and the pending character goes into the
  // fresh buffer.
  int_type overflow(int_type c) override {
    if (!leeren({})) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    // Small writes that fit are copied. Larger ones go out in one send together with the buffered
    // bytes, without a copy.
    if (n <= epptr() - pptr() && n < 16384) {
      std::memcpy(pptr(), s, static_cast<size_t>(n));
      pbump(static_cast<int>(n));
      return n;
    }
    // Large writes go out directly after what is buffered.
    if (!leeren({s, static_cast<size_t>(n)})) return 0;
    return n;
  }
  int sync() override { return leeren({}) ? 0 : -1; }

 private:
  static constexpr size_t PUFFER = 64 * 1024;
  bool leeren(std::string_view extra) {
    if (kaputt_) return false;
    std::string_view gepuffert(pbase(), static_cast<size_t>(pptr() - pbase()));
    setp(puf_.data(), puf_.data() + PUFFER);
    // Example: rest_ 10, 6 bytes buffered and an extra of 8. The 6 bytes are sent, extra is cut to
    // 4, and rest_ becomes 0, so later bytes are dropped.
    if (rest_ >= 0) {  // never more than the announced length
      auto r = static_cast<size_t>(rest_);
      if (gepuffert.size() > r) gepuffert = gepuffert.substr(0, r);
      r -= gepuffert.size();
      if (extra.size() > r) extra = extra.substr(0, r);
      rest_ -= static_cast<int64_t>(gepuffert.size() + extra.size());
    }
    // With nothing to send the header keeps waiting, so it leaves with the first real body bytes.
    if (gepuffert.empty() && extra.empty()) return true;
    bool ok;
    if (!chunked_) {
      ok = v_.senden(kopf_, gepuffert, extra);
    } else if (extra.empty()) {
      // The chunk's CRLF goes into the two spare bytes, so size line, data and CRLF leave in one
      // send.
      std::string k = kopf_ + hex(gepuffert.size()) + "\r\n";
      puf_[gepuffert.size()] = '\r';
      puf_[gepuffert.size() + 1] = '\n';
      ok = v_.senden(k, {puf_.data(), gepuffert.size() + 2});
    } else {
      std::string k = kopf_ + hex(gepuffert.size() + extra.size()) + "\r\n";
      // With extra data the chunk covers buffer and extra together, and its CRLF follows in a
      // second send.
      ok = v_.senden(k, gepuffert, extra) && v_.senden("\r\n");
    }
    kopf_.clear();
    if (!ok) kaputt_ = true;
    return ok;
  }
  Verbindung& v_;
  std::string kopf_;
  std::vector<char> puf_;
  bool chunked_;
  int64_t rest_;  // bytes still to send of a known length, -1 when unknown
  bool kaputt_ = false;
  bool chunkedOhneEnde_ = false;
};

Response::Response(Verbindung* v, bool head, int version) : verbindung_(v), head_(head), version_(version) {}
Response::~Response() = default;

void Response::setHeader(const std::string& name, const std::string& wert) {
  // Replaces the first field of that name in place and removes later ones, so the field keeps its
  // position and appears once.
  for (auto it = felder_.begin(); it != felder_.end(); ++it) {
    if (!gleichOhneFall(it->first, name)) continue;
    it->second = wert;
    // Later values of the same field go.
    felder_.erase(std::remove_if(it + 1, felder_.end(), [&](const auto& f) { return gleichOhneFall(f.first, name); }),
                  felder_.end());
    return;
  }
  felder_.emplace_back(name, wert);
}

// Appends without replacing, for fields that may repeat.
void Response::addHeader(const std::string& name, const std::string& wert) { felder_.emplace_back(name, wert); }

std::string Response::header(const std::string& name) const {
  for (const auto& [n, w] : felder_)
    if (gleichOhneFall(n, name)) return w;
  return "";
}

void Response::entfernen(const std::string& name) {
  felder_.erase(std::remove_if(felder_.begin(), felder_.end(), [&](const auto& f) { return gleichOhneFall(f.first, name); }),
                felder_.end());
}

std::string Response::kopfText(int64_t laenge, bool chunked) {
  // A negative laenge writes no Content-Length.
  if (laenge >= 0) setHeader("Content-Length", std::to_string(laenge));
  if (chunked) setHeader("Transfer-Encoding", "chunked");
  // A Date set by the handler is kept.
  if (header("Date").empty()) setHeader("Date", datumJetzt());
  // HTTP/1.0 clients are told keep-alive explicitly, since they close by default.
  if (!keepAlive_) setHeader("Connection", "close");
  else if (version_ < 11) setHeader("Connection", "keep-alive");
  // Fields in name order, like the answers of Go's server; equal names keep their order.
  std::stable_sort(felder_.begin(), felder_.end(), [](const auto& a, const auto& b) {
    return std::lexicographical_compare(a.first.begin(), a.first.end(), b.first.begin(), b.first.end(), [](char x, char y) {
      return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
    });
  });
  std::string k;
  k.reserve(256);
  k += "HTTP/1.1 ";
  k += std::to_string(status_);
  k += ' ';
  k += statusText(status_);
  k += "\r\n";
  for (const auto& [n, w] : felder_) {
    k += n;
    k += ": ";
    k += w;
    k += "\r\n";
  }
  k += "\r\n";
  return k;
}

std::ostream* Response::streamBeginnen(int64_t laenge) {
  gestreamt_ = true;
  // A known length goes out as Content-Length. An unknown length is chunked on HTTP/1.1. On
  // HTTP/1.0 it ends with the connection, so keep-alive is dropped.
  bool chunked = laenge < 0 && !head_;
  if (laenge < 0 && version_ < 11) {
    // HTTP/1.0 knows no chunks: the body ends with the connection.
    keepAlive_ = false;
    chunked = false;
  }
  // HEAD with an unknown length announces the framing a GET would use but sends no body.
  if (laenge < 0 && head_) chunked = version_ >= 11;
  std::string kopf = kopfText(laenge, chunked);
  if (!verbindung_) return nullptr;
  // For HEAD only the header is sent and null is returned, so callers write nothing. A failed send
  // ends keep-alive.
  if (head_) {
    if (!verbindung_->senden(kopf)) keepAlive_ = false;
    return nullptr;
  }
  sendePuffer_ = std::make_unique<SendePuffer>(*verbindung_, std::move(kopf), laenge, chunked);
  // A close-delimited body makes beenden report false, which closes the connection.
  if (laenge < 0 && !chunked) sendePuffer_->ohneEnde();
  strom_ = std::make_unique<std::ostream>(sendePuffer_.get());
  return strom_.get();
}

bool Response::dateiSenden(int dateiFd, uint64_t start, uint64_t laenge) {
  // A SendePuffer exists only after streamBeginnen on a non-HEAD answer with a connection.
  if (!sendePuffer_) return false;
  return sendePuffer_->direkt(dateiFd, start, laenge);
}

bool Response::abschliessen(bool keepAlive) {
  if (!keepAlive) keepAlive_ = false;
  if (gestreamt_) {
    // A streamed answer is finished by its SendePuffer; keep-alive holds only if the whole body
    // went out.
    if (sendePuffer_ && !sendePuffer_->beenden()) return false;
    return keepAlive_;
  }
  if (!verbindung_) return false;
  // A buffered body without Content-Type gets one from schnueffeln.
  if (!body_.empty() && header("Content-Type").empty()) setHeader("Content-Type", schnueffeln(body_));
  // 1xx, 204 and 304 carry neither Content-Length nor a body. HEAD sends the length of the
  // buffered body but not the body itself.
  bool ohneBody = status_ == 204 || status_ == 304 || (status_ >= 100 && status_ < 200);
  std::string kopf = kopfText(ohneBody ? -1 : static_cast<int64_t>(body_.size()), false);
  bool ok = verbindung_->senden(kopf, head_ || ohneBody ? std::string_view() : std::string_view(body_));
  return ok && keepAlive_;
}

const char* statusText(int code) {
  switch (code) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 415: return "Unsupported Media Type";
    case 416: return "Requested Range Not Satisfiable";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 507: return "Insufficient Storage";
  }
  // Codes not listed get the generic phrase "Status".
  return "Status";
}

}  // namespace orvana
