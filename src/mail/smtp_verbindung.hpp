#pragma once
// One TCP connection to a mail server, optionally upgraded to TLS, with deadlines on
// every wait so a server that stops answering cannot hold a request thread forever.
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "core/fehler.hpp"

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;

namespace orvana::smtp {

using Uhr = std::chrono::steady_clock;

// Splits "host:port" at the last colon; brackets around an IPv6 host are removed.
bool adresseTeilen(std::string_view addr, std::string& host, std::string& port);

class Verbindung {
 public:
  // Resolves addr ("host:port") and connects to the first address that answers, all
  // within the given time.
  static Wert<Verbindung> waehlen(const std::string& addr, std::chrono::milliseconds limit);

  Verbindung(Verbindung&& o) noexcept;
  Verbindung& operator=(Verbindung&&) = delete;
  Verbindung(const Verbindung&) = delete;
  ~Verbindung();

  // TLS handshake over the open connection. The certificate must chain to a trusted
  // root (the system's, or SSL_CERT_FILE / SSL_CERT_DIR) and name serverName (a DNS
  // name or an IP address); no exception for loopback names.
  Ergebnis tlsStarten(const std::string& serverName, Uhr::time_point frist);
  bool istTLS() const { return ssl_ != nullptr; }

  // One line without its CR LF (or bare LF).
  Wert<std::string> zeileLesen(Uhr::time_point frist);
  // Writes all bytes; fails when no byte can be written for the given time.
  Ergebnis schreiben(std::string_view daten, std::chrono::milliseconds ohneFortschritt);
  // Drops bytes read ahead (after STARTTLS nothing sent before the handshake may count).
  void pufferVerwerfen() { puffer_.clear(); }
  void schliessen();

 private:
  Verbindung(int fd, std::string gegenstelle) : fd_(fd), gegenstelle_(std::move(gegenstelle)) {}
  // Waits until fd is ready for events; false on timeout.
  Ergebnis warten(short events, Uhr::time_point frist, const char* richtung);
  Ergebnis nachfuellen(Uhr::time_point frist);

  struct CtxFrei { void operator()(SSL_CTX* c) const; };
  struct SslFrei { void operator()(SSL* s) const; };

  int fd_ = -1;
  std::string gegenstelle_;  // "ip:port" for error texts
  std::unique_ptr<SSL_CTX, CtxFrei> ctx_;
  std::unique_ptr<SSL, SslFrei> ssl_;
  std::string puffer_;
};

}  // namespace orvana::smtp
