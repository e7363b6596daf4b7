#include "auth/client_ip.hpp"

#include "core/proxy.hpp"
#include "core/text.hpp"

namespace orvana {

namespace {

// Host part of "host:port" or "[v6]:port"; the text as it stands when it has no port.
std::string peerHost(const std::string& peer) {
  if (peer.starts_with('[')) {
    auto zu = peer.find(']');
    if (zu != std::string::npos && zu + 1 < peer.size() && peer[zu + 1] == ':') return peer.substr(1, zu - 1);
    return peer;
  }
  auto doppel = peer.find(':');
  if (doppel != std::string::npos && peer.find(':', doppel + 1) == std::string::npos)
    return peer.substr(0, doppel);
  return peer;  // a bare address (IPv4 or IPv6 without port)
}

}  // namespace

std::string clientSchluessel(bool vertraut, const std::string& xff, const std::string& xRealIP,
                             const std::string& peer) {
  if (vertraut && !xff.empty()) return trimLeer(xff.substr(0, xff.find(',')));
  if (vertraut && !xRealIP.empty()) return xRealIP;
  return peerHost(peer);
}

std::string clientIP(const Request& req) {
  return clientSchluessel(vomVertrautenProxy(req), req.header("X-Forwarded-For"), req.header("X-Real-IP"),
                          req.peerIP());
}

}  // namespace orvana
