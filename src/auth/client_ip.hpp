#pragma once
// The client key of a request: whom the failed-login backoff counts against, and the
// address written into the failure log line and the alarm mail.
#include <string>

#include "core/http.hpp"

namespace orvana {

// Forwarding headers count only on requests from the trusted reverse proxy; every
// other request is keyed by its TCP peer.
std::string clientIP(const Request& req);

// The rule itself: vertraut = the peer is a trusted proxy; xff and xRealIP are the
// first values of X-Forwarded-For and X-Real-IP; peer is the connection's peer address.
std::string clientSchluessel(bool vertraut, const std::string& xff, const std::string& xRealIP,
                             const std::string& peer);

}  // namespace orvana
