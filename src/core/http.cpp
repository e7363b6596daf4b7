#include "core/http.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

#include <Poco/Net/HTTPServerRequestImpl.h>
#include <Poco/Net/HTTPServerSession.h>
#include <Poco/Net/HTTPSession.h>
#include <Poco/Net/MessageHeader.h>
#include <Poco/Net/MultipartReader.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/NameValueCollection.h>

#include "core/text.hpp"

namespace orvana {

HochgeladeneDatei::~HochgeladeneDatei() {
  if (!tempPfad.empty()) ::unlink(tempPfad.c_str());
}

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
        if (c == '\\' && i + 1 < kopf.size() && spezial(kopf[i + 1])) c = kopf[++i];
        wert.push_back(c);
      }
      if (!zu) break;
    } else {
      while (i < kopf.size() && kopf[i] != ';' && !leer(kopf[i])) wert.push_back(kopf[i++]);
    }
    if (!aus.count(schluessel)) aus.emplace(std::move(schluessel), std::move(wert));
    i = kopf.find(';', i);
  }
  return aus;
}

// The session's buffered reads are protected; naming them through a derived class gives
// member pointers that work on the server's session object.
struct SitzungsZugang : Poco::Net::HTTPSession {
  static int zeichen(Poco::Net::HTTPSession& s) { return (s.*&SitzungsZugang::get)(); }
  static int lesen(Poco::Net::HTTPSession& s, char* p, std::streamsize n) {
    return (s.*&SitzungsZugang::read)(p, n);
  }
};

// Chunked transfer coding (RFC 9112 7.1) read strictly. POCO's own reader takes a
// connection that ends inside a chunk or before the last chunk for the end of the body,
// so an upload cut off by the client would look complete. Here every fault throws,
// which the istream turns into badbit.
class ChunkLeser : public std::streambuf {
 public:
  explicit ChunkLeser(Poco::Net::HTTPSession& s) : s_(s) {}

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    if (ende_) return traits_type::eof();
    if (rest_ == 0 && !kopfLesen()) return traits_type::eof();
    auto n = static_cast<std::streamsize>(std::min<uint64_t>(rest_, sizeof puffer_));
    int k = SitzungsZugang::lesen(s_, puffer_, n);
    if (k <= 0) throw Poco::Net::MessageException("chunked body cut off");
    rest_ -= static_cast<uint64_t>(k);
    if (rest_ == 0 && !zeile().empty()) throw Poco::Net::MessageException("chunk not followed by CRLF");
    setg(puffer_, puffer_, puffer_ + k);
    return traits_type::to_int_type(*gptr());
  }

 private:
  std::string zeile() {
    std::string z;
    while (true) {
      int c = SitzungsZugang::zeichen(s_);
      if (c == std::char_traits<char>::eof()) throw Poco::Net::MessageException("chunked body cut off");
      if (c == '\n') break;
      if (z.size() >= 4096) throw Poco::Net::MessageException("chunk line too long");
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
      if (i >= 15) throw Poco::Net::MessageException("chunk size too large");
      char c = z[i];
      groesse = groesse * 16 + static_cast<uint64_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    if (i == 0 || (i < z.size() && z[i] != ';' && z[i] != ' ' && z[i] != '\t'))
      throw Poco::Net::MessageException("invalid chunk size");
    if (groesse > 0) {
      rest_ = groesse;
      return true;
    }
    size_t trailer = 0;
    for (std::string t = zeile(); !t.empty(); t = zeile())
      if ((trailer += t.size()) > 65536) throw Poco::Net::MessageException("chunk trailer too large");
    ende_ = true;
    return false;
  }

  Poco::Net::HTTPSession& s_;
  uint64_t rest_ = 0;
  bool ende_ = false;
  char puffer_[65536];
};

class ChunkStrom : public std::istream {
 public:
  explicit ChunkStrom(Poco::Net::HTTPSession& s) : std::istream(nullptr), leser_(s) { rdbuf(&leser_); }

 private:
  ChunkLeser leser_;
};

std::string medienTyp(const std::string& contentType, Poco::Net::NameValueCollection* params) {
  std::string wert;
  Poco::Net::NameValueCollection p;
  Poco::Net::MessageHeader::splitParameters(contentType, wert, p);
  if (params) *params = p;
  return klein(trimLeer(wert));
}

}  // namespace

Request::Request(Poco::Net::HTTPServerRequest& r, std::string peerIP)
    : roh(r), methode_(r.getMethod()), ziel_(r.getURI()), peerIP_(std::move(peerIP)) {
  std::string_view z = ziel_;
  // Absolute-form targets carry scheme and host before the path.
  if (z.starts_with("http://") || z.starts_with("https://")) {
    auto s = z.find("//");
    auto p = z.find('/', s + 2);
    z = p == std::string_view::npos ? std::string_view("/") : z.substr(p);
  }
  auto q = z.find('?');
  rohPfad_ = std::string(z.substr(0, q));
  if (q != std::string_view::npos) rohQuery_ = std::string(z.substr(q + 1));
  if (!prozentDekodieren(rohPfad_, false, pfad_)) pfad_ = rohPfad_;
  queryParsen(rohQuery_, queryWerte_);
}

std::string Request::host() const { return roh.getHost(); }

std::string Request::header(std::string_view name) const {
  return roh.get(std::string(name), "");
}

bool Request::hatHeader(std::string_view name) const { return roh.has(std::string(name)); }

std::vector<std::string> Request::headerAlle(std::string_view name) const {
  std::vector<std::string> aus;
  std::string n(name);
  for (auto it = roh.find(n); it != roh.end() && gleichOhneFall(it->first, n); ++it)
    aus.push_back(it->second);
  return aus;
}

std::optional<std::string> Request::cookie(std::string_view name) const {
  // Cookie headers in order; the first cookie of that exact name wins.
  for (const auto& kopf : headerAlle("Cookie")) {
    for (auto teil : teile(kopf, ';')) {
      teil = trimLeer(teil);
      auto gl = teil.find('=');
      if (gl == std::string::npos || teil.compare(0, gl, name) != 0 || gl != name.size()) continue;
      std::string wert = teil.substr(gl + 1);
      if (wert.size() >= 2 && wert.front() == '"' && wert.back() == '"') wert = wert.substr(1, wert.size() - 2);
      return wert;
    }
  }
  return std::nullopt;
}

bool Request::hatBody() const {
  return roh.getChunkedTransferEncoding() || (roh.hasContentLength() && roh.getContentLength64() > 0);
}

int64_t Request::contentLength() const {
  return roh.hasContentLength() ? roh.getContentLength64() : -1;
}

std::istream& Request::body() {
  if (roh.getChunkedTransferEncoding()) {
    if (!chunks_) {
      if (auto* impl = dynamic_cast<Poco::Net::HTTPServerRequestImpl*>(&roh))
        chunks_ = std::make_unique<ChunkStrom>(impl->session());
      else
        return roh.stream();
    }
    return *chunks_;
  }
  if (hatBody()) return roh.stream();
  if (!leer_) leer_ = std::make_unique<std::istringstream>(std::string());
  return *leer_;
}

bool Request::istMultipart() const {
  return medienTyp(roh.getContentType(), nullptr) == "multipart/form-data";
}

std::string Request::queryWert(std::string_view name) const {
  for (const auto& [k, v] : queryWerte_)
    if (k == name) return v;
  return "";
}

Ergebnis Request::formularLaden(uint64_t speicherGrenze, uint64_t maxGroesse) {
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
  if (methode_ != "POST" && methode_ != "PUT" && methode_ != "PATCH") return {};
  Poco::Net::NameValueCollection params;
  std::string typ = medienTyp(roh.getContentType(), &params);
  if (typ == "application/x-www-form-urlencoded") {
    std::string text;
    char puffer[16384];
    std::istream& in = body();
    while (in.read(puffer, sizeof puffer) || in.gcount() > 0) {
      text.append(puffer, static_cast<size_t>(in.gcount()));
      if (text.size() > maxGroesse) return scheitern("http: POST too large");
    }
    queryParsen(text, f.body);
    return {};
  }
  if (typ != "multipart/form-data") return {};
  std::string grenze = params.get("boundary", "");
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
        if (d->imSpeicher && d->groesse > speicherRest) {
          // Spill to a temporary file once the part outgrows the memory budget.
          const char* tmp = std::getenv("TMPDIR");
          std::string muster = std::string(tmp && *tmp ? tmp : "/tmp") + "/orvana-upload-XXXXXX";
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
      if (d->imSpeicher) speicherRest -= d->groesse;
      f.dateien.push_back(std::move(d));
    }
    // A body that ends before the closing boundary is a cut-off upload, not a short file.
    auto* mp = dynamic_cast<Poco::Net::MultipartIOS*>(&leser.stream());
    if (!mp || !mp->lastPart()) return scheitern("multipart: NextPart: EOF");
  } catch (const Poco::Exception& e) {
    return scheitern("multipart: " + e.displayText());
  } catch (const std::exception& e) {
    return scheitern(std::string("multipart: ") + e.what());
  }
  return {};
}

std::string Request::formWert(std::string_view name) {
  if (!formular_) (void)formularLaden(32ull << 20, 64ull << 20);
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

void Response::setHeader(const std::string& name, const std::string& wert) { roh.set(name, wert); }
void Response::addHeader(const std::string& name, const std::string& wert) { roh.add(name, wert); }
std::string Response::header(const std::string& name) const { return roh.get(name, ""); }
bool Response::gesendet() const { return gestreamt_; }

std::ostream* Response::streamBeginnen(int64_t laenge) {
  gestreamt_ = true;
  roh.setStatusAndReason(static_cast<Poco::Net::HTTPResponse::HTTPStatus>(status_), statusText(status_));
  if (laenge >= 0) roh.setContentLength64(laenge);
  else roh.setChunkedTransferEncoding(true);
  std::ostream& o = roh.send();
  if (head_) return nullptr;
  return &o;
}

namespace {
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
}  // namespace

// The plain TCP socket under a request, or -1 (TLS, or not POCO's own request).
int klarerSocket(Request& req) {
  auto* impl = dynamic_cast<Poco::Net::HTTPServerRequestImpl*>(&req.poco());
  if (!impl || impl->socket().secure()) return -1;
  return impl->socket().impl()->sockfd();
}

// Blocking send of all bytes; the socket's send timeout ends a stalled peer.
bool allesSenden(int fd, std::string_view daten) {
  while (!daten.empty()) {
    ssize_t n = ::send(fd, daten.data(), daten.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    daten.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}


void Response::abschliessen(bool keepAlive, Request& req) {
  if (gestreamt_) return;
  if (!keepAlive) roh.setKeepAlive(false);
  roh.setStatusAndReason(static_cast<Poco::Net::HTTPResponse::HTTPStatus>(status_), statusText(status_));
  if (!body_.empty() && !roh.has("Content-Type")) roh.setContentType(schnueffeln(body_));
  bool ohneBody = status_ == 204 || status_ == 304 || (status_ >= 100 && status_ < 200);
  if (!ohneBody) roh.setContentLength64(static_cast<int64_t>(body_.size()));
  std::ostream& o = roh.send();
  if (!head_ && !ohneBody) {
    // POCO's stream hands the socket 4 KiB at a time (a 30 KiB board page took nine
    // sends); past the header, which is in the stream's buffer, a larger body leaves in
    // one call.
    int fd = body_.size() > 4096 ? klarerSocket(req) : -1;
    if (fd >= 0) {
      o.flush();
      if (!o || !allesSenden(fd, body_)) roh.setKeepAlive(false);
      return;
    }
    o.write(body_.data(), static_cast<std::streamsize>(body_.size()));
  }
  o.flush();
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
  return "Status";
}

}  // namespace orvana
