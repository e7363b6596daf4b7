#pragma once
// The per-account WebDAV share below "/webdav/": Basic authentication against the
// account table on every request, then the RFC 4918 handler confined to the account's
// folder.
#include <string_view>

#include "core/http.hpp"

namespace orvana {

Handler WebDAVHandler();

// Whether an account with exactly this name exists and the password matches its stored
// bcrypt hash. A success is remembered for 60 s (keyed by an HMAC of name, password and
// stored hash), but the account row is read every time.
bool pruefeBasicAuth(std::string_view user, std::string_view pass);

}  // namespace orvana
