#pragma once
// Request and answer of one HTTP exchange, as handlers see them.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>

#include "core/fehler.hpp"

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
  Request(Poco::Net::HTTPServerRequest& r, std::string peerIP);

  Poco::Net::HTTPServerRequest& poco() { return roh; }
  const std::string& methode() const { return methode_; }
  const std::string& ziel() const { return ziel_; }        // request target as received
  const std::string& pfad() const { return pfad_; }        // decoded path
  const std::string& rohPfad() const { return rohPfad_; }  // path as received (escaped)
  const std::string& rohQuery() const { return rohQuery_; }
  const std::string& peerIP() const { return peerIP_; }    // TCP peer, never a header
  std::string host() const;                                // Host header
  std::string header(std::string_view name) const;        // first value or ""
  bool hatHeader(std::string_view name) const;
  std::vector<std::string> headerAlle(std::string_view name) const;
  std::optional<std::string> cookie(std::string_view name) const;

  // The body as a stream: empty for a request without Content-Length and without chunked
  // encoding, so a body-less POST never reads to the end of the connection. A chunked
  // body that breaks off before its last chunk sets badbit instead of ending quietly.
  std::istream& body();
  bool hatBody() const;
  int64_t contentLength() const;  // -1 when unknown

  // Form values like Go's FormValue: body values (URL-encoded or multipart of
  // POST/PUT/PATCH) first, then the query. Parses on first use with the default bounds.
  std::string formWert(std::string_view name);
  std::string queryWert(std::string_view name) const;
  // Parses the body with explicit bounds: parts up to speicherGrenze bytes stay in
  // memory, larger ones go to temporary files; a body over maxGroesse fails.
  Ergebnis formularLaden(uint64_t speicherGrenze, uint64_t maxGroesse);
  bool istMultipart() const;
  const HochgeladeneDatei* datei(std::string_view feld);  // first file of that field

  // Set by the server once the body was read to its end.
  bool bodyGelesen() const;

 private:
  Poco::Net::HTTPServerRequest& roh;
  std::string methode_, ziel_, pfad_, rohPfad_, rohQuery_, peerIP_;
  std::optional<Formular> formular_;
  std::optional<Fehler> formularFehler_;
  std::unique_ptr<std::istream> leer_;
  std::unique_ptr<std::istream> chunks_;  // strict reader of a chunked body
  std::vector<std::pair<std::string, std::string>> queryWerte_;
};

class Response {
 public:
  explicit Response(Poco::Net::HTTPServerResponse& r, bool head) : roh(r), head_(head) {}

  Poco::Net::HTTPServerResponse& poco() { return roh; }
  void setHeader(const std::string& name, const std::string& wert);
  void addHeader(const std::string& name, const std::string& wert);
  std::string header(const std::string& name) const;
  void status(int code) { status_ = code; }
  int status() const { return status_; }
  void schreibe(std::string_view teil) { body_.append(teil); }
  const std::string& body() const { return body_; }

  // For answers that stream: sends status and headers and returns the body stream
  // (nullptr for HEAD). After this the buffered body is not used.
  std::ostream* streamBeginnen(int64_t laenge);
  bool gesendet() const;
  // Drops everything set so far (before anything was sent).
  void verwerfen() {
    roh.clear();
    status_ = 200;
    body_.clear();
  }
  // Sends the buffered answer (the server calls this after the handler). req gives the
  // connection's socket, so that a larger body leaves in one call.
  void abschliessen(bool keepAlive, Request& req);

 private:
  Poco::Net::HTTPServerResponse& roh;
  bool head_;
  int status_ = 200;
  std::string body_;
  bool gestreamt_ = false;
};

using Handler = std::function<void(Request&, Response&)>;

// The plain TCP socket under a request, or -1 (TLS, or not the server's own request).
int klarerSocket(Request& req);
// Blocking send of all bytes past POCO's 4 KiB stream buffer; the socket's send timeout
// ends a stalled peer.
bool allesSenden(int fd, std::string_view daten);

// Go's status text ("See Other", "Not Found", ...).
const char* statusText(int code);

}  // namespace orvana
