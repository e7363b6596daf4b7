#pragma once
// Sign-in page, sign-in, sign-out and the session cookie.
#include <string>

#include "core/http.hpp"

namespace orvana {

void LoginSeite(Request& req, Response& res);
void LoginAuth(Request& req, Response& res);
void Logout(Request& req, Response& res);

void renderLogin(Response& res, const std::string& fehlerText);
// htmx: a small error fragment for the form's error box; otherwise the whole page.
void loginFehler(Response& res, bool htmx, const std::string& meldung);

// The Set-Cookie values of the session cookie (exposed for tests).
std::string sessionCookie(const std::string& id, bool secure);
std::string sessionCookieLoeschen();

}  // namespace orvana
