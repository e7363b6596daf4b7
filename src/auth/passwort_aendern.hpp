#pragma once
// The password change page: forced after sign-in when the account carries the mark,
// open to every signed-in user.
#include <string>

#include "core/http.hpp"

namespace orvana {

void PasswortAendernSeite(Request& req, Response& res);
void renderAendern(Response& res, const std::string& fehlerText);

// The rule shared with the reset page: at least 6 characters, counted as code points.
inline constexpr size_t PASSWORT_MIN_ZEICHEN = 6;
bool passwortZuKurz(const std::string& passwort);

}  // namespace orvana
