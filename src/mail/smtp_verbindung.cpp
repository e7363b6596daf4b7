/*
 * Provides the byte stream under the SMTP dialogue: a non-blocking TCP socket that waehlen
 * connects within one overall time limit, and that tlsStarten can upgrade in place to TLS. Until
 * the upgrade, reads and writes go straight to the socket; after it, they go through SSL_read and
 * SSL_write over a custom BIO that writes with MSG_NOSIGNAL. Every wait goes through warten, which
 * polls the socket until a deadline and turns a timeout into an "i/o timeout" text. Received bytes
 * collect in puffer_, from which zeileLesen cuts one line per call, leaving later bytes for the
 * next call.
 */
#include "mail/smtp_verbindung.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace orvana::smtp {

namespace {

using std::chrono::milliseconds;

// Error texts in the style of Go's net package: lower case, "connection refused".
std::string klein1(std::string s) {
  // Only an ASCII capital in the first byte changes, so "Connection refused" becomes "connection
  // refused".
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

std::string errnoText(int e) {
  char buf[256];
  // Uses the GNU strerror_r, which returns a pointer to the text, either in buf or in a static
  // string.
  return klein1(strerror_r(e, buf, sizeof buf));
}

std::string adressText(const sockaddr* sa) {
  char ip[INET6_ADDRSTRLEN] = {};
  if (sa->sa_family == AF_INET6) {
    auto* a = reinterpret_cast<const sockaddr_in6*>(sa);
    inet_ntop(AF_INET6, &a->sin6_addr, ip, sizeof ip);
    return "[" + std::string(ip) + "]:" + std::to_string(ntohs(a->sin6_port));
  }
  auto* a = reinterpret_cast<const sockaddr_in*>(sa);
  inet_ntop(AF_INET, &a->sin_addr, ip, sizeof ip);
  return std::string(ip) + ":" + std::to_string(ntohs(a->sin_port));
}

// The remaining time for poll, clamped to 0..INT_MAX; 0 means the deadline has passed.
int restMs(Uhr::time_point frist) {
  auto rest = std::chrono::duration_cast<milliseconds>(frist - Uhr::now()).count();
  if (rest <= 0) return 0;
  return rest > INT_MAX ? INT_MAX : static_cast<int>(rest);
}

// Closes the socket on every early exit from a waehlen attempt, unless freigeben has handed the
// descriptor to a Verbindung.
struct FdHalter {
  int fd;
  explicit FdHalter(int f) : fd(f) {}
  ~FdHalter() { if (fd >= 0) ::close(fd); }
  int freigeben() { int f = fd; fd = -1; return f; }
};

// A socket BIO that writes with MSG_NOSIGNAL: a server that closes the connection
// while we write must give an error, not a SIGPIPE that ends the whole process.
int bioSchreiben(BIO* b, const char* daten, int len) {
  // tlsStarten stores the descriptor as an integer in the BIO's data pointer.
  int fd = static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(b)));
  BIO_clear_retry_flags(b);
  ssize_t n = ::send(fd, daten, static_cast<size_t>(len), MSG_NOSIGNAL);
  // The retry flag makes SSL_get_error report WANT_WRITE, so the caller polls and tries again
  // instead of failing; EINTR is treated the same way.
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_write(b);
  return static_cast<int>(n);
}

int bioLesen(BIO* b, char* daten, int len) {
  int fd = static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(b)));
  BIO_clear_retry_flags(b);
  // A 0 from recv is the peer's close and reaches OpenSSL as end of stream.
  ssize_t n = ::recv(fd, daten, static_cast<size_t>(len), 0);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_read(b);
  return static_cast<int>(n);
}

long bioSteuern(BIO*, int cmd, long, void*) {
  // Writes go straight to the socket, so a flush has nothing to do and reports success; every
  // other control answers 0.
  return cmd == BIO_CTRL_FLUSH ? 1 : 0;
}

BIO_METHOD* bioMethode() {
  // Created once, on first use, and shared by all connections; it is never freed.
  static BIO_METHOD* m = [] {
    BIO_METHOD* neu = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "smtp socket");
    BIO_meth_set_write(neu, bioSchreiben);
    BIO_meth_set_read(neu, bioLesen);
    BIO_meth_set_ctrl(neu, bioSteuern);
    // OpenSSL refuses to read or write through a BIO that is not marked as initialised.
    BIO_meth_set_create(neu, [](BIO* b) { BIO_set_init(b, 1); return 1; });
    return neu;
  }();
  return m;
}

std::string sslFehlerText() {
  // Takes the most recent queued error, then empties the queue so that error can't show up in the
  // next operation's report.
  unsigned long e = ERR_peek_last_error();
  const char* grund = e ? ERR_reason_error_string(e) : nullptr;
  ERR_clear_error();
  return grund ? grund : "unknown error";
}

bool unerwartetesEnde() {
  unsigned long e = ERR_peek_last_error();
  // Peeks without clearing the queue. This reason means the peer closed TCP without a TLS
  // close_notify; callers report it as plain EOF.
  return e && ERR_GET_REASON(e) == SSL_R_UNEXPECTED_EOF_WHILE_READING;
}

// Certificate failures in the words Go's crypto/x509 uses for the common cases.
std::string zertifikatText(long v, const std::string& name) {
  // Several verification codes share one text; for example, an expired certificate and one not yet
  // valid both give the same message.
  switch (v) {
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
      return "x509: certificate signed by unknown authority";
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return "x509: certificate is not valid for " + name;
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return "x509: certificate has expired or is not yet valid";
    default:
      return std::string("x509: ") + X509_verify_cert_error_string(v);
  }
}

}  // namespace

bool adresseTeilen(std::string_view addr, std::string& host, std::string& port) {
  // Splits at the last colon: "[::1]:465" gives host "::1" and port "465", while an unbracketed
  // "::1" gives host ":" and port "1". Without a colon it returns false and leaves host and port
  // unchanged.
  auto pos = addr.rfind(':');
  if (pos == std::string_view::npos) return false;
  host = std::string(addr.substr(0, pos));
  port = std::string(addr.substr(pos + 1));
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return true;
}

void Verbindung::CtxFrei::operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
void Verbindung::SslFrei::operator()(SSL* s) const { SSL_free(s); }

Verbindung::Verbindung(Verbindung&& o) noexcept
    : fd_(o.fd_), gegenstelle_(std::move(o.gegenstelle_)), ctx_(std::move(o.ctx_)),
      ssl_(std::move(o.ssl_)), puffer_(std::move(o.puffer_)) {
  // The moved-from object keeps no descriptor and no SSL, so its destructor closes nothing.
  o.fd_ = -1;
}

Verbindung::~Verbindung() { schliessen(); }

void Verbindung::schliessen() {
  // Freeing the SSL also frees the BIO attached in tlsStarten. The descriptor is closed last, and
  // setting fd_ to -1 makes a second call do nothing.
  if (ssl_ && fd_ >= 0) SSL_shutdown(ssl_.get());  // non-blocking: one close_notify try
  ssl_.reset();
  ctx_.reset();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Wert<Verbindung> Verbindung::waehlen(const std::string& addr, milliseconds limit) {
  std::string host, port;
  if (!adresseTeilen(addr, host, port)) return fehler("dial tcp: address " + addr + ": missing port in address");
  auto frist = Uhr::now() + limit;

  addrinfo hinweise{};
  hinweise.ai_family = AF_UNSPEC;
  hinweise.ai_socktype = SOCK_STREAM;
  hinweise.ai_protocol = IPPROTO_TCP;
  addrinfo* liste = nullptr;
  // An empty host passes NULL, for which getaddrinfo returns loopback addresses.
  int rc = getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hinweise, &liste);
  if (rc != 0) {
    if (rc == EAI_SERVICE) return fehler("dial tcp: lookup tcp/" + port + ": unknown port");
    if (rc == EAI_NONAME || rc == EAI_FAIL
#ifdef EAI_NODATA
        || rc == EAI_NODATA
#endif
    )
      return fehler("dial tcp: lookup " + host + ": no such host");
    if (rc == EAI_SYSTEM) return fehler("dial tcp: lookup " + host + ": " + errnoText(errno));
    return fehler("dial tcp: lookup " + host + ": " + klein1(gai_strerror(rc)));
  }
  std::unique_ptr<addrinfo, void (*)(addrinfo*)> halter(liste, freeaddrinfo);

  // Only the first failure is kept, so the reported text names the first address that failed.
  std::string ersterFehler;
  for (addrinfo* ai = liste; ai; ai = ai->ai_next) {
    std::string ziel = adressText(ai->ai_addr);
    auto merke = [&](std::string t) { if (ersterFehler.empty()) ersterFehler = std::move(t); };
    // Non-blocking from the start so that connect can be bounded by poll; CLOEXEC keeps the
    // descriptor out of child processes.
    FdHalter fd(::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol));
    if (fd.fd < 0) {
      merke("dial tcp " + ziel + ": socket: " + errnoText(errno));
      continue;
    }
    if (::connect(fd.fd, ai->ai_addr, ai->ai_addrlen) == 0) return Verbindung(fd.freigeben(), ziel);
    if (errno != EINPROGRESS) {
      merke("dial tcp " + ziel + ": connect: " + errnoText(errno));
      continue;
    }
    // Writability after EINPROGRESS ends the attempt, and SO_ERROR tells whether it succeeded.
    pollfd p{fd.fd, POLLOUT, 0};
    int r;
    // One deadline spans all addresses, so each attempt gets only the time the earlier ones left.
    do r = ::poll(&p, 1, restMs(frist));
    while (r < 0 && errno == EINTR);
    if (r == 0) {
      merke("dial tcp " + ziel + ": i/o timeout");
      break;  // the time for connecting is used up
    }
    int err = 0;
    socklen_t len = sizeof err;
    if (r < 0) err = errno;
    else if (::getsockopt(fd.fd, SOL_SOCKET, SO_ERROR, &err, &len) < 0) err = errno;
    if (err != 0) {
      merke("dial tcp " + ziel + ": connect: " + errnoText(err));
      continue;
    }
    return Verbindung(fd.freigeben(), ziel);
  }
  if (ersterFehler.empty()) ersterFehler = "dial tcp " + addr + ": no address to connect to";
  return fehler(ersterFehler);
}

// Waits until fd_ is ready for events or frist passes; an interrupted poll is retried with the
// remaining time. richtung starts the error text, as in "read tcp <peer>: i/o timeout".
Ergebnis Verbindung::warten(short events, Uhr::time_point frist, const char* richtung) {
  for (;;) {
    int ms = restMs(frist);
    if (ms == 0) return fehler(std::string(richtung) + " tcp " + gegenstelle_ + ": i/o timeout");
    pollfd p{fd_, events, 0};
    int r = ::poll(&p, 1, ms);
    if (r > 0) return {};  // ready, or an error the next read or write reports
    if (r == 0) return fehler(std::string(richtung) + " tcp " + gegenstelle_ + ": i/o timeout");
    if (errno != EINTR) return fehler(std::string(richtung) + " tcp " + gegenstelle_ + ": " + errnoText(errno));
  }
}

Ergebnis Verbindung::tlsStarten(const std::string& serverName, Uhr::time_point frist) {
  if (serverName.empty()) return fehler("tls: no server name to verify the certificate against");
  ERR_clear_error();
  // A fresh context for each handshake. It moves into ctx_ only on success; on every failure path
  // the unique_ptrs free it.
  std::unique_ptr<SSL_CTX, CtxFrei> ctx(SSL_CTX_new(TLS_client_method()));
  if (!ctx) return fehler("tls: " + sslFehlerText());
  // The system's trusted roots; OpenSSL lets SSL_CERT_FILE / SSL_CERT_DIR replace them.
  SSL_CTX_set_default_verify_paths(ctx.get());
  // A certificate that fails verification aborts the handshake; the expected name or IP is set
  // below.
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
  // Lets a retried SSL_write pass its data at a different address than the call that failed.
  SSL_CTX_set_mode(ctx.get(), SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);

  std::unique_ptr<SSL, SslFrei> ssl(SSL_new(ctx.get()));
  if (!ssl) return fehler("tls: " + sslFehlerText());
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl.get());
  // A wildcard matches only when it is the whole leftmost label, not part of one such as "w*".
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  in6_addr ip6;
  in_addr ip4;
  // An IP literal is checked against the certificate's IP entries. A name is checked against its
  // DNS names and also sent as SNI, which must not carry an IP.
  bool istIP = inet_pton(AF_INET, serverName.c_str(), &ip4) == 1 || inet_pton(AF_INET6, serverName.c_str(), &ip6) == 1;
  if (istIP) {
    if (X509_VERIFY_PARAM_set1_ip_asc(param, serverName.c_str()) != 1) return fehler("tls: " + sslFehlerText());
  } else {
    if (SSL_set1_host(ssl.get(), serverName.c_str()) != 1) return fehler("tls: " + sslFehlerText());
    SSL_set_tlsext_host_name(ssl.get(), serverName.c_str());
  }
  BIO* bio = BIO_new(bioMethode());
  if (!bio) return fehler("tls: " + sslFehlerText());
  BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(fd_)));
  // One BIO serves both directions, and the SSL object now owns it.
  SSL_set_bio(ssl.get(), bio, bio);

  for (;;) {
    ERR_clear_error();
    // errno is reset so that an SSL_ERROR_SYSCALL with errno still 0 can be treated as a bare end
    // of stream.
    errno = 0;
    int r = SSL_connect(ssl.get());
    if (r == 1) break;
    int e = SSL_get_error(ssl.get(), r);
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
      auto w = warten(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, frist, e == SSL_ERROR_WANT_READ ? "read" : "write");
      if (!w) return w;
      continue;
    }
    // Verification is checked first, so a rejected certificate gets its own text instead of a
    // generic handshake failure.
    long v = SSL_get_verify_result(ssl.get());
    if (v != X509_V_OK) return fehler("tls: failed to verify certificate: " + zertifikatText(v, serverName));
    if (e == SSL_ERROR_SYSCALL && errno != 0) return fehler("read tcp " + gegenstelle_ + ": " + errnoText(errno));
    if (e == SSL_ERROR_SYSCALL || e == SSL_ERROR_ZERO_RETURN || unerwartetesEnde()) return fehler("tls: handshake failed: EOF");
    return fehler("tls: handshake failed: " + sslFehlerText());
  }
  ctx_ = std::move(ctx);
  ssl_ = std::move(ssl);
  return {};
}

// Appends the next chunk of up to 4096 bytes to puffer_ and returns as soon as any bytes arrive;
// in between it waits with warten until frist.
Ergebnis Verbindung::nachfuellen(Uhr::time_point frist) {
  char buf[4096];
  for (;;) {
    if (!ssl_) {
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n > 0) {
        puffer_.append(buf, static_cast<size_t>(n));
        return {};
      }
      // An orderly close by the server yields the bare text "EOF".
      if (n == 0) return fehler("EOF");
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return fehler("read tcp " + gegenstelle_ + ": " + errnoText(errno));
      auto w = warten(POLLIN, frist, "read");
      if (!w) return w;
      continue;
    }
    ERR_clear_error();
    errno = 0;
    int n = SSL_read(ssl_.get(), buf, sizeof buf);
    if (n > 0) {
      puffer_.append(buf, static_cast<size_t>(n));
      return {};
    }
    int e = SSL_get_error(ssl_.get(), n);
    // TLS may need to write while reading, so WANT_WRITE waits for writability.
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
      auto w = warten(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, frist, "read");
      if (!w) return w;
      continue;
    }
    if (e == SSL_ERROR_ZERO_RETURN) return fehler("EOF");
    if (e == SSL_ERROR_SYSCALL) return fehler(errno != 0 ? "read tcp " + gegenstelle_ + ": " + errnoText(errno) : "EOF");
    if (unerwartetesEnde()) return fehler("EOF");
    return fehler("tls: " + sslFehlerText());
  }
}

Wert<std::string> Verbindung::zeileLesen(Uhr::time_point frist) {
  constexpr size_t maxZeile = 64 * 1024;  // a reply line is short; stop a babbling server
  // Where the next LF search starts, so bytes already scanned are not scanned again.
  size_t gesucht = 0;
  for (;;) {
    auto pos = puffer_.find('\n', gesucht);
    if (pos != std::string::npos) {
      std::string zeile = puffer_.substr(0, pos);
      puffer_.erase(0, pos + 1);
      // Only a CR right before the LF is removed; a bare LF also ends a line.
      if (!zeile.empty() && zeile.back() == '\r') zeile.pop_back();
      return zeile;
    }
    // Checked only while no LF is buffered, so a line is refused once more than 64 KiB of it has
    // arrived without an end.
    if (puffer_.size() > maxZeile) return fehler("smtp: reply line too long");
    gesucht = puffer_.size();
    auto r = nachfuellen(frist);
    if (!r) return std::unexpected(r.error());
  }
}

Ergebnis Verbindung::schreiben(std::string_view daten, milliseconds ohneFortschritt) {
  size_t ab = 0;
  // ohneFortschritt limits the time between two steps of progress, not the whole write; each
  // accepted chunk renews frist.
  auto frist = Uhr::now() + ohneFortschritt;
  while (ab < daten.size()) {
    // Chunks of at most 64 KiB keep the length within range for SSL_write's int.
    size_t stueck = std::min<size_t>(daten.size() - ab, 64 * 1024);
    if (!ssl_) {
      ssize_t n = ::send(fd_, daten.data() + ab, stueck, MSG_NOSIGNAL);
      if (n > 0) {
        ab += static_cast<size_t>(n);
        frist = Uhr::now() + ohneFortschritt;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
        return fehler("write tcp " + gegenstelle_ + ": " + errnoText(errno));
      auto w = warten(POLLOUT, frist, "write");
      if (!w) return w;
      continue;
    }
    ERR_clear_error();
    errno = 0;
    // Partial writes are not enabled, so SSL_write reports success only when the whole chunk has
    // been sent.
    int n = SSL_write(ssl_.get(), daten.data() + ab, static_cast<int>(stueck));
    if (n > 0) {
      ab += static_cast<size_t>(n);
      frist = Uhr::now() + ohneFortschritt;
      continue;
    }
    int e = SSL_get_error(ssl_.get(), n);
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
      auto w = warten(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, frist, "write");
      if (!w) return w;
      continue;
    }
    if (e == SSL_ERROR_SYSCALL && errno != 0) return fehler("write tcp " + gegenstelle_ + ": " + errnoText(errno));
    return fehler("tls: " + sslFehlerText());
  }
  return {};
}

}  // namespace orvana::smtp
