#include "core/server.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "core/anfragekopf.hpp"
#include "core/antwort.hpp"
#include "core/log.hpp"
#include "core/verbindung.hpp"

namespace orvana {

namespace {

// Time limits: the request head, an idle keep-alive connection, and (as the sockets'
// own timeouts) any read or write of a body that makes no progress.
constexpr int64_t KOPF_MS = 30'000;
constexpr int64_t LEERLAUF_MS = 120'000;
constexpr int KOERPER_S = 60;
// Workers wait on one epoll set. Few of them keep the processor's caches warm and save
// thread switches; a worker held up by one request for a while (an upload, mail, a slow
// client) no longer counts, and another one starts, so slow requests never hold up the
// others.
constexpr int MIN_ARBEITER = 4;
constexpr int MAX_ARBEITER = 512;
constexpr int64_t FESTGEHALTEN_MS = 50;

std::string fehlerMeldung(int e) {
  std::string m = std::strerror(e);
  if (!m.empty()) m[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(m[0])));
  return m;
}

std::string peerAdresse(const sockaddr_storage& a) {
  char text[INET6_ADDRSTRLEN] = "";
  if (a.ss_family == AF_INET) {
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(a).sin_addr, text, sizeof text);
    return text;
  }
  ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(a).sin6_addr, text, sizeof text);
  std::string h = text;
  // IPv4 clients on the dual-stack socket arrive as ::ffff:a.b.c.d.
  if (h.starts_with("::ffff:") && h.find('.') != std::string::npos) h = h.substr(7);
  return h;
}

// Reads what the handler left of the body, so the next request on the connection starts
// clean; a large remainder closes the connection instead.
bool restVerwerfen(Request& req) {
  if (!req.hatBody()) return true;
  if (req.wartetAufFortsetzung()) return false;  // its body never comes unasked
  std::istream& in = req.body();
  char puffer[16384];
  uint64_t gelesen = 0;
  try {
    while (in.read(puffer, sizeof puffer) || in.gcount() > 0) {
      gelesen += static_cast<uint64_t>(in.gcount());
      if (gelesen > (1u << 20)) return false;
    }
  } catch (...) {
    return false;
  }
  return !in.bad();
}

// Length of the complete head at the front of the buffer, 0 while it is incomplete. Empty
// lines ahead of a request line are dropped, as RFC 9112 2.2 allows.
size_t kopfSuchen(Verbindung& v) {
  std::string_view b = v.gepuffert();
  size_t leer = 0;
  while (leer < b.size() && (b[leer] == '\r' || b[leer] == '\n')) ++leer;
  if (leer > 0) v.verbrauchen(leer);
  return v.kopfLaenge();
}

// An answer to a request that could not be read; the connection closes after it.
void kaputteAnfrage(Verbindung& v, int status) {
  Response res(&v, false);
  switch (status) {
    case 431: textFehler(res, 431, "431 Request Header Fields Too Large"); break;
    case 505: textFehler(res, 505, "505 HTTP Version Not Supported"); break;
    case 501: textFehler(res, 501, "Unsupported transfer encoding"); break;
    default: textFehler(res, 400, "400 Bad Request");
  }
  res.abschliessen(false);
  v.auslaufen();
}

class Server {
 public:
  Server(int lauscher, Handler handler) : lauscher_(lauscher), handler_(std::move(handler)) {}
  ~Server() {
    if (epoll_ >= 0) ::close(epoll_);
  }

  Ergebnis laufen() {
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    if (epoll_ < 0) return fehler("epoll: " + fehlerMeldung(errno));
    for (int i = 0; i < MIN_ARBEITER; ++i) arbeiterStarten();
    std::thread([this] { aufsicht(); }).detach();
    return annehmen();
  }

 private:
  Ergebnis annehmen() {
    while (true) {
      sockaddr_storage a{};
      socklen_t l = sizeof a;
      int fd = ::accept4(lauscher_, reinterpret_cast<sockaddr*>(&a), &l, SOCK_CLOEXEC);
      if (fd < 0) {
        int e = errno;
        if (e == EINTR || e == ECONNABORTED || e == EPROTO) continue;
        if (e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM) {
          // Out of descriptors: wait for connections to end instead of spinning.
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
          continue;
        }
        return fehler("accept: " + fehlerMeldung(e));
      }
      int eins = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &eins, sizeof eins);
      timeval t{KOERPER_S, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
      ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &t, sizeof t);
      auto v = std::make_unique<Verbindung>(fd, peerAdresse(a));
      Verbindung* roh = v.get();
      roh->kopfFrist = jetztMs() + KOPF_MS;
      roh->frist = roh->kopfFrist;
      {
        std::lock_guard lock(mu_);
        verbindungen_.emplace(roh, std::move(v));
      }
      epoll_event ev{};
      ev.events = EPOLLIN | EPOLLONESHOT;
      ev.data.ptr = roh;
      if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev) < 0) schliessen(roh);
    }
  }

  // A worker's seat: since when it serves its current connection (0 = waiting).
  struct Platz {
    std::atomic<bool> belegt{false};
    std::atomic<int64_t> seit{0};
  };

  void arbeiterStarten() {
    for (auto& p : plaetze_) {
      bool frei = false;
      if (!p.belegt.compare_exchange_strong(frei, true)) continue;
      p.seit = 0;
      ++arbeiter_;
      std::thread([this, &p] { arbeiten(p); }).detach();
      return;
    }
  }

  void arbeiten(Platz& platz) {
    while (true) {
      epoll_event ev{};
      int n = ::epoll_wait(epoll_, &ev, 1, 60'000);
      if (n < 0) {
        if (errno == EINTR) continue;
        logZeile("epoll_wait: " + fehlerMeldung(errno));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        continue;
      }
      if (n == 0) {
        // A minute without work: surplus workers end.
        int a = arbeiter_.load();
        if (a > MIN_ARBEITER && arbeiter_.compare_exchange_strong(a, a - 1)) {
          platz.belegt = false;
          return;
        }
        continue;
      }
      platz.seit = jetztMs();
      bedienen(static_cast<Verbindung*>(ev.data.ptr));
      platz.seit = 0;
    }
  }

  // Keeps enough workers free of long requests, and once a second shuts down
  // connections whose head or idle time ran out (their worker then sees the end and
  // closes them).
  void aufsicht() {
    int64_t gefegt = jetztMs();
    while (true) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      int64_t jetzt = jetztMs();
      int festgehalten = 0;
      for (auto& p : plaetze_) {
        int64_t seit = p.seit.load();
        if (p.belegt && seit != 0 && jetzt - seit > FESTGEHALTEN_MS) ++festgehalten;
      }
      for (int frei = arbeiter_.load() - festgehalten; frei < MIN_ARBEITER && arbeiter_.load() < MAX_ARBEITER; ++frei)
        arbeiterStarten();
      if (jetzt - gefegt < 1000) continue;
      gefegt = jetzt;
      std::lock_guard lock(mu_);
      for (auto& [roh, v] : verbindungen_) {
        int64_t f = v->frist.load();
        if (f != 0 && jetzt > f) {
          v->frist = 0;
          ::shutdown(v->fd(), SHUT_RDWR);
        }
      }
    }
  }

  void schliessen(Verbindung* v) {
    std::unique_ptr<Verbindung> weg;
    std::lock_guard lock(mu_);
    auto it = verbindungen_.find(v);
    if (it == verbindungen_.end()) return;
    weg = std::move(it->second);
    verbindungen_.erase(it);
  }

  // Back to waiting for the next bytes, with the deadline for them.
  void warten(Verbindung* v, int64_t frist) {
    v->frist = frist;
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLONESHOT;
    ev.data.ptr = v;
    if (::epoll_ctl(epoll_, EPOLL_CTL_MOD, v->fd(), &ev) < 0) schliessen(v);
  }

  // Serves every complete request the connection has, then waits for more.
  void bedienen(Verbindung* v) {
    v->frist = 0;
    while (true) {
      size_t laenge = kopfSuchen(*v);
      while (laenge == 0) {
        if (v->gepuffert().size() > KOPF_GRENZE) {
          kaputteAnfrage(*v, 431);
          schliessen(v);
          return;
        }
        int r = v->nachlesen();
        if (r < 0) {
          schliessen(v);
          return;
        }
        if (r == 0) {
          if (v->leer() && v->kopfFrist == 0) {
            warten(v, jetztMs() + LEERLAUF_MS);
          } else {
            if (v->kopfFrist == 0) v->kopfFrist = jetztMs() + KOPF_MS;
            warten(v, v->kopfFrist);
          }
          return;
        }
        laenge = kopfSuchen(*v);
      }
      if (laenge > KOPF_GRENZE) {
        kaputteAnfrage(*v, 431);
        schliessen(v);
        return;
      }
      KopfErgebnis k = kopfLesen(v->gepuffert().substr(0, laenge));
      v->verbrauchen(laenge);
      v->kopfFrist = 0;
      if (k.fehlerStatus != 0) {
        kaputteAnfrage(*v, k.fehlerStatus);
        schliessen(v);
        return;
      }
      if (!anfrage(*v, std::move(k.kopf))) {
        schliessen(v);
        return;
      }
      if (v->leer()) {  // the usual case: nothing pipelined behind it
        warten(v, jetztMs() + LEERLAUF_MS);
        return;
      }
    }
  }

  // One request; true when the connection can carry another.
  bool anfrage(Verbindung& v, AnfrageKopf kopf) {
    Request req(std::move(kopf), v.peer(), &v);
    Response res(&v, req.methode() == "HEAD", req.version());
    if (req.rahmenFehler() != 0) {
      kaputteAnfrage(v, req.rahmenFehler());
      return false;
    }
    if (!req.willKeepAlive()) res.schliessen();
    try {
      if (req.pfad().empty() || req.pfad()[0] != '/') {
        textFehler(res, 400, "400 Bad Request");
      } else {
        handler_(req, res);
      }
    } catch (const std::exception& e) {
      // A handler bug must not take the worker down; nothing is half-sent unless the
      // handler streamed.
      logZeile(std::string("interner Fehler: ") + e.what());
      if (res.gesendet()) return false;
      res.verwerfen();
      textFehler(res, 500, "interner Fehler");
    }
    bool sauber = restVerwerfen(req);
    bool weiter = res.abschliessen(sauber);
    if (!sauber) v.auslaufen();
    return weiter;
  }

  int lauscher_;
  int epoll_ = -1;
  Handler handler_;
  std::mutex mu_;
  std::unordered_map<Verbindung*, std::unique_ptr<Verbindung>> verbindungen_;
  std::atomic<int> arbeiter_{0};
  std::array<Platz, MAX_ARBEITER> plaetze_;
};

// Closes the listening socket when serving ends.
struct Lauscher {
  int fd = -1;
  ~Lauscher() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

Ergebnis serverStarten(const std::string& port, Handler handler) {
  // The port text is used as given: digits, or a service name from /etc/services.
  int nummer = -1;
  if (!port.empty() && port.find_first_not_of("0123456789") == std::string::npos && port.size() <= 5) {
    nummer = std::stoi(port);
  } else if (servent* s = ::getservbyname(port.c_str(), "tcp"); s && !port.empty()) {
    nummer = ntohs(static_cast<uint16_t>(s->s_port));
  }
  if (nummer < 0 || nummer > 65535) return fehler("listen tcp: lookup tcp/" + port + ": unknown port");

  // A peer that went away must give a write error, not a signal that ends the process.
  std::signal(SIGPIPE, SIG_IGN);
  // Idle keep-alive connections cost a descriptor each: allow as many as the system does.
  rlimit grenze{};
  if (::getrlimit(RLIMIT_NOFILE, &grenze) == 0 && grenze.rlim_cur < grenze.rlim_max) {
    grenze.rlim_cur = grenze.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &grenze);
  }

  Lauscher l;
  const std::string vor = "listen tcp :" + port + ": ";
  l.fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int eins = 1, null = 0;
  if (l.fd >= 0) {
    // One socket for IPv4 and IPv6.
    ::setsockopt(l.fd, IPPROTO_IPV6, IPV6_V6ONLY, &null, sizeof null);
    ::setsockopt(l.fd, SOL_SOCKET, SO_REUSEADDR, &eins, sizeof eins);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_any;
    a.sin6_port = htons(static_cast<uint16_t>(nummer));
    if (::bind(l.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0) return fehler(vor + "bind: " + fehlerMeldung(errno));
  } else {
    // No IPv6 on this host.
    l.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (l.fd < 0) return fehler(vor + "socket: " + fehlerMeldung(errno));
    ::setsockopt(l.fd, SOL_SOCKET, SO_REUSEADDR, &eins, sizeof eins);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(static_cast<uint16_t>(nummer));
    if (::bind(l.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0) return fehler(vor + "bind: " + fehlerMeldung(errno));
  }
  if (::listen(l.fd, 1024) < 0) return fehler(vor + "listen: " + fehlerMeldung(errno));

  Server server(l.fd, std::move(handler));
  return server.laufen();
}

}  // namespace orvana
