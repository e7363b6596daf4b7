#pragma once
// Account creation and the initial administrator.
#include <string_view>

#include "core/fehler.hpp"

namespace orvana {

// Creates or overwrites the account (bcrypt of the plain password) and gives an empty
// board the default board of the role.
Ergebnis BenutzerAnlegen(std::string_view name, std::string_view passwort, std::string_view rolle,
                         std::string_view email);

// At start-up in mode "lokal": creates the initial administrator when missing.
Ergebnis InitAuth();

}  // namespace orvana
