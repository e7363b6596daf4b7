#pragma once
// Which peers count as the trusted reverse proxy: only their requests may set the
// forwarding headers (X-Forwarded-For, X-Real-IP, X-Forwarded-Host, X-Forwarded-Proto
// for the host, X-Authentik-Username). The TCP peer decides, never a header.
#include <string>

#include "core/http.hpp"

namespace orvana {

// trustedProxies: comma-separated addresses or CIDR ranges; empty means loopback.
bool vertrauterProxy(const std::string& peerIP, const std::string& trustedProxies);
bool vomVertrautenProxy(const Request& req);

}  // namespace orvana
