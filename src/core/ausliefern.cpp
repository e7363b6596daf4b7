/*
 * Serves one piece of content, held in memory or read from a file, with validators, conditional
 * requests and byte ranges. inhaltAusliefern first sets Last-Modified and ETag. It then checks
 * preconditions in a fixed order (If-Match or If-Unmodified-Since, then If-None-Match or
 * If-Modified-Since) and may stop with 412 or 304. Otherwise it opens a Quelle and parses Range,
 * which is dropped when If-Range fails. It sends one 206 part, a multipart/byteranges 206, or the
 * whole content as 200, all through Response::streamBeginnen.
 */
#include "core/ausliefern.hpp"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <cerrno>

#include <random>
#include <vector>

#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/DateTimeParser.h>

#include "core/antwort.hpp"
#include "core/text.hpp"

namespace orvana {

std::string typNachEndung(std::string_view name) {
  auto p = name.rfind('.');
  if (p == std::string_view::npos) return "";
  // Only the last dot counts and case is folded. "Bild.PNG" gives image/png, while "archiv.tar.gz"
  // looks up ".gz" and yields "".
  std::string e = klein(name.substr(p));
  static const std::pair<const char*, const char*> tabelle[] = {
      {".png", "image/png"},         {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},       {".gif", "image/gif"},
      {".webp", "image/webp"},       {".svg", "image/svg+xml"},
      {".avif", "image/avif"},       {".pdf", "application/pdf"},
      {".js", "text/javascript; charset=utf-8"}, {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},       {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},      {".txt", "text/plain; charset=utf-8"},
      {".json", "application/json"},             {".xml", "text/xml; charset=utf-8"},
      {".wasm", "application/wasm"},             {".ico", "image/x-icon"},
  };
  for (auto [k, v] : tabelle)
    if (e == k) return v;
  return "";
}

std::string httpDatum(std::time_t t) {
  return Poco::DateTimeFormatter::format(Poco::Timestamp::fromEpochTime(t), Poco::DateTimeFormat::HTTP_FORMAT);
}

std::optional<std::time_t> httpDatumLesen(const std::string& s) {
  Poco::DateTime dt;
  int tz;
  // Tries the three HTTP date forms in turn. The first that parses is shifted to UTC by its zone
  // offset and returned as epoch seconds.
  for (const auto& fmt : {Poco::DateTimeFormat::HTTP_FORMAT, Poco::DateTimeFormat::RFC850_FORMAT,
                          Poco::DateTimeFormat::ASCTIME_FORMAT}) {
    if (Poco::DateTimeParser::tryParse(fmt, s, dt, tz)) {
      dt.makeUTC(tz);
      return dt.timestamp().epochTime();
    }
  }
  return std::nullopt;
}

namespace {

// Outcome of one precondition: keine when the header is absent or unusable, otherwise whether the
// condition holds.
enum class Bedingung { keine, wahr, falsch };

// Entity-tag lists: "*" or comma-separated tags, weak or strong.
bool etagPasst(const std::string& kopf, const std::string& etag, bool schwach) {
  // Without an ETag of our own only "*" can match, so a tag list never matches.
  if (etag.empty()) return trimLeer(kopf) == "*";
  auto ohneW = [](std::string t) { return t.starts_with("W/") ? t.substr(2) : t; };
  for (auto t : teile(kopf, ',')) {
    t = trimLeer(t);
    if (t == "*") return true;
    // Weak comparison ignores W/ on both sides, so W/"x" matches "x". Strong comparison needs both
    // tags strong and byte-equal.
    if (schwach) {
      if (ohneW(t) == ohneW(etag)) return true;
    } else if (!t.starts_with("W/") && !etag.starts_with("W/") && t == etag) {
      return true;
    }
  }
  return false;
}

Bedingung ifMatch(Request& req, const Inhalt& in) {
  std::string h = req.header("If-Match");
  if (h.empty()) return Bedingung::keine;
  return etagPasst(h, in.etag, false) ? Bedingung::wahr : Bedingung::falsch;
}

Bedingung ifUnmodifiedSince(Request& req, const Inhalt& in) {
  std::string h = req.header("If-Unmodified-Since");
  if (h.empty() || !in.geaendert) return Bedingung::keine;
  auto t = httpDatumLesen(h);
  if (!t) return Bedingung::keine;
  // Holds when the content is not newer than the given date. An unparsable date counts as no
  // header.
  return *in.geaendert <= *t ? Bedingung::wahr : Bedingung::falsch;
}

Bedingung ifNoneMatch(Request& req, const Inhalt& in) {
  std::string h = req.header("If-None-Match");
  if (h.empty()) return Bedingung::keine;
  // Inverted: a matching tag makes the condition false, which the caller answers with 304 or 412.
  return etagPasst(h, in.etag, true) ? Bedingung::falsch : Bedingung::wahr;
}

Bedingung ifModifiedSince(Request& req, const Inhalt& in) {
  // Only GET and HEAD honour this header, and the caller skips it whenever If-None-Match was
  // present.
  if (req.methode() != "GET" && req.methode() != "HEAD") return Bedingung::keine;
  std::string h = req.header("If-Modified-Since");
  if (h.empty() || !in.geaendert) return Bedingung::keine;
  auto t = httpDatumLesen(h);
  if (!t) return Bedingung::keine;
  // The same second or older counts as unmodified (falsch), which leads to 304.
  return *in.geaendert <= *t ? Bedingung::falsch : Bedingung::wahr;
}

Bedingung ifRange(Request& req, const Inhalt& in) {
  std::string h = req.header("If-Range");
  if (h.empty()) return Bedingung::keine;
  // A quoted or weak value is an entity tag and must strongly equal ours. Anything else is read as
  // a date that must equal Last-Modified exactly. Any doubt gives falsch, so the full content is
  // sent.
  if (h.starts_with("\"") || h.starts_with("W/")) {
    return (!in.etag.empty() && h == in.etag && !h.starts_with("W/")) ? Bedingung::wahr : Bedingung::falsch;
  }
  if (!in.geaendert) return Bedingung::falsch;
  auto t = httpDatumLesen(h);
  return (t && *t == *in.geaendert) ? Bedingung::wahr : Bedingung::falsch;
}

void nichtGeaendert(Response& res, const Inhalt& in) {
  res.entfernen("Content-Type");
  res.entfernen("Content-Length");
  // With an ETag, the 304 carries only ETag. Last-Modified is kept only when it is the sole
  // validator.
  if (!in.etag.empty()) res.entfernen("Last-Modified");
  res.status(304);
}

struct Bereich {
  uint64_t start, laenge;
};

// Parses "bytes=a-b,c-,-n". Returns false for a malformed header; an empty list
// means no range overlapped the content.
bool bereicheLesen(const std::string& kopf, uint64_t groesse, std::vector<Bereich>& aus, bool& keineUeberlappung) {
  keineUeberlappung = false;
  const std::string b = "bytes=";
  // Only the bytes unit is understood; any other header is malformed.
  if (!kopf.starts_with(b)) return false;
  for (auto teil : teile(kopf.substr(b.size()), ',')) {
    teil = trimLeer(teil);
    if (teil.empty()) continue;
    auto strich = teil.find('-');
    if (strich == std::string::npos) return false;
    std::string a = trimLeer(teil.substr(0, strich)), e = trimLeer(teil.substr(strich + 1));
    auto zahl = [](const std::string& s, uint64_t& v) {
      // At most 19 digits keeps v*10+digit inside uint64_t, since nineteen nines stay below 2^64.
      if (s.empty() || s.size() > 19) return false;
      v = 0;
      for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<uint64_t>(c - '0');
      }
      return true;
    };
    Bereich r{};
    if (a.empty()) {
      uint64_t n;
      if (e.empty() || !zahl(e, n)) return false;
      // Suffix range "-n" means the last n bytes, clipped to the size. On 100 bytes, "-30" gives
      // start 70 and length 30; "-500" gives start 0 and length 100.
      if (n > groesse) n = groesse;
      r.start = groesse - n;
      r.laenge = n;
    } else {
      uint64_t s;
      if (!zahl(a, s)) return false;
      // A start at or past the end does not overlap. It is skipped and remembered, so "bytes=200-"
      // on 100 bytes ends with an empty list and the flag set.
      if (s >= groesse) {
        keineUeberlappung = true;
        continue;
      }
      r.start = s;
      if (e.empty()) {
        r.laenge = groesse - s;
      } else {
        uint64_t en;
        if (!zahl(e, en) || s > en) return false;
        // The end is clipped to the last byte: "bytes=10-500" on 100 bytes gives start 10 and
        // length 90.
        if (en >= groesse) en = groesse - 1;
        r.laenge = en - s + 1;
      }
    }
    aus.push_back(r);
  }
  // One overlapping range is enough to clear the flag, so it only reports when every range missed.
  if (!aus.empty()) keineUeberlappung = false;
  return true;
}

// Reads the content from memory or from a file it opens and closes itself. It keeps only a
// reference to the Inhalt, which must outlive it.
class Quelle {
 public:
  explicit Quelle(const Inhalt& in) : in_(in) {
    if (in.speicher.data() == nullptr && !in.dateiPfad.empty())
      fd_ = ::open(in.dateiPfad.c_str(), O_RDONLY | O_CLOEXEC);
  }
  ~Quelle() {
    if (fd_ >= 0) ::close(fd_);
  }
  // Empty content needs no source, so size 0 counts as readable even without memory or file.
  bool ok() const { return in_.speicher.data() != nullptr || fd_ >= 0 || in_.groesse == 0; }
  // Writes [start, start+laenge) to out.
  bool schreibe(std::ostream& out, uint64_t start, uint64_t laenge) {
    if (in_.speicher.data() != nullptr) {
      out.write(in_.speicher.data() + start, static_cast<std::streamsize>(laenge));
      return static_cast<bool>(out);
    }
    // File reads use a 256 KiB buffer and pread at explicit offsets, so several ranges come from
    // one descriptor without seeking. A short or failed read ends the copy with false.
    std::vector<char> puffer(256 * 1024);
    while (laenge > 0) {
      size_t n = static_cast<size_t>(std::min<uint64_t>(laenge, puffer.size()));
      ssize_t r = ::pread(fd_, puffer.data(), n, static_cast<off_t>(start));
      if (r <= 0) return false;
      out.write(puffer.data(), r);
      if (!out) return false;
      start += static_cast<uint64_t>(r);
      laenge -= static_cast<uint64_t>(r);
    }
    return true;
  }
  // Whole file straight from the page cache to the socket (no copy through the stream).
  bool direktMoeglich() const { return in_.speicher.data() == nullptr && fd_ >= 0; }
  bool senden(Response& res, uint64_t start, uint64_t laenge) { return res.dateiSenden(fd_, start, laenge); }

 private:
  const Inhalt& in_;
  int fd_ = -1;
};

}  // namespace

void inhaltAusliefern(Request& req, Response& res, const Inhalt& in) {
  if (in.geaendert) res.setHeader("Last-Modified", httpDatum(*in.geaendert));
  if (!in.etag.empty()) res.setHeader("ETag", in.etag);

  // If-Match takes precedence; If-Unmodified-Since is consulted only when If-Match is absent.
  Bedingung c = ifMatch(req, in);
  if (c == Bedingung::keine) c = ifUnmodifiedSince(req, in);
  if (c == Bedingung::falsch) {
    res.status(412);
    return;
  }
  Bedingung nm = ifNoneMatch(req, in);
  if (nm == Bedingung::falsch) {
    // A matching If-None-Match gives 304 for GET and HEAD, and 412 for other methods.
    if (req.methode() == "GET" || req.methode() == "HEAD") nichtGeaendert(res, in);
    else res.status(412);
    return;
  }
  if (nm == Bedingung::keine && ifModifiedSince(req, in) == Bedingung::falsch) {
    nichtGeaendert(res, in);
    return;
  }

  // An explicit contentType wins. Otherwise the extension decides, falling back to
  // application/octet-stream.
  std::string typ = in.contentType.empty() ? typNachEndung(in.name) : in.contentType;
  if (typ.empty()) typ = "application/octet-stream";

  Quelle quelle(in);
  if (!quelle.ok()) {
    textFehler(res, 500, "500 Internal Server Error");
    return;
  }

  std::string rangeKopf = req.header("Range");
  // A failed If-Range ignores Range and sends the whole content.
  if (!rangeKopf.empty() && ifRange(req, in) == Bedingung::falsch) rangeKopf.clear();
  std::vector<Bereich> bereiche;
  if (!rangeKopf.empty()) {
    bool keineUeberlappung;
    if (!bereicheLesen(rangeKopf, in.groesse, bereiche, keineUeberlappung) || bereiche.empty()) {
      if (keineUeberlappung) res.setHeader("Content-Range", "bytes */" + std::to_string(in.groesse));
      textFehler(res, 416, keineUeberlappung ? "invalid range: failed to overlap" : "invalid range");
      return;
    }
    uint64_t summe = 0;
    for (auto& b : bereiche) summe += b.laenge;
    // Example: "bytes=0-99,0-99" on 100 bytes sums to 200 and gets a 200 with everything.
    if (summe > in.groesse) bereiche.clear();  // a client asking for more than the whole gets the whole
  }

  res.setHeader("Accept-Ranges", "bytes");
  if (bereiche.size() == 1) {
    auto b = bereiche[0];
    res.setHeader("Content-Type", typ);
    // The last byte is named inclusively: start 10 and length 90 on 100 bytes give "bytes
    // 10-99/100".
    res.setHeader("Content-Range", "bytes " + std::to_string(b.start) + "-" + std::to_string(b.start + b.laenge - 1) +
                                       "/" + std::to_string(in.groesse));
    res.status(206);
    if (auto* out = res.streamBeginnen(static_cast<int64_t>(b.laenge))) quelle.schreibe(*out, b.start, b.laenge);
    return;
  }
  if (bereiche.size() > 1) {
    // The boundary is 32 hex digits from four random 32-bit values. Every part header and the
    // closing line are built first, so the exact body length can go out as Content-Length.
    std::random_device rd;
    char grenze[33];
    std::snprintf(grenze, sizeof grenze, "%08x%08x%08x%08x", rd(), rd(), rd(), rd());
    std::vector<std::string> koepfe;
    uint64_t laenge = 0;
    for (auto& b : bereiche) {
      std::string k = std::string("\r\n--") + grenze + "\r\nContent-Range: bytes " + std::to_string(b.start) + "-" +
                      std::to_string(b.start + b.laenge - 1) + "/" + std::to_string(in.groesse) +
                      "\r\nContent-Type: " + typ + "\r\n\r\n";
      laenge += k.size() + b.laenge;
      koepfe.push_back(std::move(k));
    }
    std::string schluss = std::string("\r\n--") + grenze + "--\r\n";
    laenge += schluss.size();
    res.setHeader("Content-Type", std::string("multipart/byteranges; boundary=") + grenze);
    res.status(206);
    // streamBeginnen returns null for HEAD or without a connection, so no body is written then. A
    // failed part write stops the remaining parts.
    if (auto* out = res.streamBeginnen(static_cast<int64_t>(laenge))) {
      for (size_t i = 0; i < bereiche.size(); ++i) {
        *out << koepfe[i];
        if (!quelle.schreibe(*out, bereiche[i].start, bereiche[i].laenge)) return;
      }
      *out << schluss;
    }
    return;
  }
  res.setHeader("Content-Type", typ);
  res.status(200);
  if (auto* out = res.streamBeginnen(static_cast<int64_t>(in.groesse))) {
    // File-backed content over 64 KiB goes through Response::dateiSenden straight from the
    // descriptor; anything else is copied through the stream.
    if (quelle.direktMoeglich() && in.groesse > 65536) {
      quelle.senden(res, 0, in.groesse);
      return;
    }
    // Content held in memory (the static tree) leaves in one send with the header.
    quelle.schreibe(*out, 0, in.groesse);
  }
}

}  // namespace orvana
