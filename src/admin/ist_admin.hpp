#pragma once
#include "core/http.hpp"

namespace orvana {

// The administrator test of every administrator handler: the role the caller's session
// was opened with is exactly "admin".
bool IstAdmin(Request& req);

}  // namespace orvana
