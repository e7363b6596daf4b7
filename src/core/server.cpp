#include "core/server.hpp"

#include <netdb.h>
#include <netinet/in.h>

#include <memory>

#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/ThreadPool.h>
#include <condition_variable>
#include <mutex>

#include "core/antwort.hpp"
#include "core/log.hpp"

namespace orvana {

namespace {

std::string peerAdresse(const Poco::Net::SocketAddress& a) {
  std::string h = a.host().toString();
  // IPv4 clients on the dual-stack socket arrive as ::ffff:a.b.c.d.
  if (h.starts_with("::ffff:") && h.find('.') != std::string::npos) h = h.substr(7);
  return h;
}

// Reads what the handler left of the body, so the next request on the connection starts
// clean; a large remainder closes the connection instead.
bool restVerwerfen(Request& req) {
  if (!req.hatBody()) return true;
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
  return true;
}

class Anfrage : public Poco::Net::HTTPRequestHandler {
 public:
  explicit Anfrage(const Handler& h) : handler_(h) {}
  void handleRequest(Poco::Net::HTTPServerRequest& pr, Poco::Net::HTTPServerResponse& pres) override {
    Request req(pr, peerAdresse(pr.clientAddress()));
    Response res(pres, pr.getMethod() == "HEAD");
    try {
      if (req.pfad().empty() || req.pfad()[0] != '/' ) {
        textFehler(res, 400, "400 Bad Request");
      } else {
        handler_(req, res);
      }
    } catch (const std::exception& e) {
      // A handler bug must not take the connection thread down; nothing is half-sent
      // unless the handler streamed.
      logZeile(std::string("interner Fehler: ") + e.what());
      if (res.gesendet()) return;
      res.verwerfen();
      textFehler(res, 500, "interner Fehler");
    }
    if (res.gesendet()) {
      if (!restVerwerfen(req)) pres.setKeepAlive(false);
      return;
    }
    bool keepAlive = restVerwerfen(req);
    res.abschliessen(keepAlive, req);
  }

 private:
  const Handler& handler_;
};

class Fabrik : public Poco::Net::HTTPRequestHandlerFactory {
 public:
  explicit Fabrik(Handler h) : handler_(std::move(h)) {}
  Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override {
    return new Anfrage(handler_);  // POCO takes ownership of the handler object
  }

 private:
  Handler handler_;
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
  std::unique_ptr<Poco::Net::ServerSocket> sock;
  try {
    Poco::Net::SocketAddress adresse(Poco::Net::IPAddress("::"), static_cast<Poco::UInt16>(nummer));
    sock = std::make_unique<Poco::Net::ServerSocket>();
    sock->bind6(adresse, true, true, false);
    sock->listen(1024);
  } catch (const Poco::Exception& e) {
    return fehler("listen tcp :" + port + ": " + e.displayText());
  }
  // One connection per thread: keep plenty of threads for keep-alive clients.
  Poco::ThreadPool pool(8, 512, 60);
  auto params = new Poco::Net::HTTPServerParams;
  params->setMaxThreads(512);
  params->setMaxQueued(1024);
  params->setKeepAlive(true);
  params->setMaxKeepAliveRequests(0);
  params->setKeepAliveTimeout(Poco::Timespan(120, 0));
  params->setTimeout(Poco::Timespan(60, 0));
  params->setServerName("");
  params->setSoftwareVersion("");
  try {
    Poco::Net::HTTPServer server(new Fabrik(std::move(handler)), pool, *sock, params);
    server.start();
    // The server runs on its own threads; this thread waits for good.
    std::mutex m;
    std::condition_variable cv;
    std::unique_lock lock(m);
    cv.wait(lock, [] { return false; });
  } catch (const Poco::Exception& e) {
    return fehler(e.displayText());
  }
  return {};
}

}  // namespace orvana
