#pragma once
// bcrypt password hashes ($2a$, cost 10) through libxcrypt.
#include <string>
#include <string_view>

#include "core/fehler.hpp"

namespace orvana {

// Refuses passwords over 72 bytes ("bcrypt: password length exceeds 72 bytes"):
// the hash function would silently ignore the rest.
Wert<std::string> passwortHashen(std::string_view passwort);
// true when passwort matches the stored hash; false for any malformed hash.
bool passwortPruefen(std::string_view hash, std::string_view passwort);

}  // namespace orvana
