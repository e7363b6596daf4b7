#pragma once
// The HTTP/1.1 server: one handler for every request, listening on ":" + port.
#include <string>

#include "core/fehler.hpp"
#include "core/http.hpp"

namespace orvana {

// Listens on all local addresses (IPv4 and IPv6) and serves until the listener fails;
// returns only with that error.
Ergebnis serverStarten(const std::string& port, Handler handler);

}  // namespace orvana
