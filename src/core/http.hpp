#pragma once
// Request and answer of one HTTP exchange, as handlers see them.
#include <functional>
#include <istream>
#include <ostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/anfragekopf.hpp"
#include "core/fehler.hpp"
#include "core/verbindung.hpp"

namespace orvana {

// A file part of a multipart body: small parts stay in memory, larger ones are written
// to a temporary file that is removed when the request ends.
struct HochgeladeneDatei {
  std::string feld;
  std::string dateiname;  // as the client sent it, unchecked
  std::string contentType;
  std::string daten;      // content when imSpeicher
  std::string tempPfad;   // content otherwise
  bool imSpeicher = true;
  uint64_t groesse = 0;
  HochgeladeneDatei() = default;
  HochgeladeneDatei(const HochgeladeneDatei&) = delete;
  HochgeladeneDatei& operator=(const HochgeladeneDatei&) = delete;
  ~HochgeladeneDatei();
  // Whole content, read from memory or the temporary file.
  Wert<std::string> inhalt() const;
};

struct Formular {
  std::vector<std::pair<std::string, std::string>> body;   // body values in order
  std::vector<std::pair<std::string, std::string>> query;  // query values in order
  std::vector<std::unique_ptr<HochgeladeneDatei>> dateien;
};

class Request {
 public:
  // v is the connection the body is read from; without one the body is empty.
  Request(AnfrageKopf kopf, std::string peerIP, Verbindung* v = nullptr);

  const std::string& methode() const { return kopf_.methode; }
  const std::string& ziel() const { return kopf_.ziel; }  // request target as received
  const std::string& pfad() const { return pfad_; }        // decoded path
  const std::string& rohPfad() const { return rohPfad_; }  // path as received (escaped)
  const std::string& rohQuery() const { return rohQuery_; }
  const std::string& peerIP() const { return peerIP_; }    // TCP peer, never a header
  int version() const { return kopf_.version; }            // 10 or 11
  std::string host() const;                                // Host header
  std::string header(std::string_view name) const;        // first value or ""
  bool hatHeader(std::string_view name) const;
  std::vector<std::string> headerAlle(std::string_view name) const;
  std::optional<std::string> cookie(std::string_view name) const;
  // Whether the client asked to keep the connection for another request.
  bool willKeepAlive() const;
  // Status to refuse the body's framing with (400 for a bad Content-Length, 501 for a
  // transfer coding other than chunked), 0 when it is fine.
  int rahmenFehler() const { return rahmenFehler_; }
  // The client waits for "100 Continue" that was never sent: its body is not on the way.
  bool wartetAufFortsetzung() const;

  // The body as a stream: empty for a request without Content-Length and without chunked
  // encoding, so a body-less POST never reads to the end of the connection. A body that
  // breaks off before its end sets badbit instead of ending quietly.
  std::istream& body();
  bool hatBody() const { return chunked_ || laenge_ > 0; }
  int64_t contentLength() const { return chunked_ ? -1 : laenge_; }

  // Form values like Go's FormValue: body values (URL-encoded or multipart of
  // POST/PUT/PATCH) first, then the query. Parses on first use with the default bounds.
  std::string formWert(std::string_view name);
  std::string queryWert(std::string_view name) const;
  // Parses the body with explicit bounds: parts up to speicherGrenze bytes stay in
  // memory, larger ones go to temporary files; a body over maxGroesse fails.
  Ergebnis formularLaden(uint64_t speicherGrenze, uint64_t maxGroesse);
  bool istMultipart() const;
  const HochgeladeneDatei* datei(std::string_view feld);  // first file of that field

 private:
  AnfrageKopf kopf_;
  std::string pfad_, rohPfad_, rohQuery_, peerIP_;
  Verbindung* verbindung_;
  bool chunked_ = false;
  int64_t laenge_ = -1;
  int rahmenFehler_ = 0;
  std::optional<Formular> formular_;
  std::optional<Fehler> formularFehler_;
  std::unique_ptr<std::streambuf> bodyPuffer_;
  std::unique_ptr<std::istream> body_;
  std::vector<std::pair<std::string, std::string>> queryWerte_;
};

class SendePuffer;

class Response {
 public:
  // v is the connection the answer goes to (none in unit tests); version is the
  // request's HTTP version.
  Response(Verbindung* v, bool head, int version = 11);
  ~Response();

  void setHeader(const std::string& name, const std::string& wert);
  void addHeader(const std::string& name, const std::string& wert);
  std::string header(const std::string& name) const;
  void entfernen(const std::string& name);
  void status(int code) { status_ = code; }
  int status() const { return status_; }
  void schreibe(std::string_view teil) { body_.append(teil); }
  const std::string& body() const { return body_; }

  // For answers that stream: sends status and headers and returns the body stream
  // (nullptr for HEAD). laenge -1 = unknown (chunked). After this the buffered body is
  // not used.
  std::ostream* streamBeginnen(int64_t laenge);
  bool gesendet() const { return gestreamt_; }
  // Part of a streamed body straight from a file (sendfile); false when it failed.
  bool dateiSenden(int dateiFd, uint64_t start, uint64_t laenge);
  // Drops everything set so far (before anything was sent).
  void verwerfen() {
    felder_.clear();
    status_ = 200;
    body_.clear();
  }
  // The connection closes after this answer.
  void schliessen() { keepAlive_ = false; }
  // Sends the buffered answer, or ends a streamed one (the server calls this after the
  // handler). True when the connection can carry another request.
  bool abschliessen(bool keepAlive);

 private:
  std::string kopfText(int64_t laenge, bool chunked);
  Verbindung* verbindung_;
  bool head_;
  int version_;
  int status_ = 200;
  bool keepAlive_ = true;
  bool gestreamt_ = false;
  std::vector<std::pair<std::string, std::string>> felder_;
  std::string body_;
  std::unique_ptr<SendePuffer> sendePuffer_;
  std::unique_ptr<std::ostream> strom_;
};

using Handler = std::function<void(Request&, Response&)>;

// Go's status text ("See Other", "Not Found", ...).
const char* statusText(int code);

}  // namespace orvana
