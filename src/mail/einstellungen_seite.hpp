#pragma once
// The settings page (portal name, SMTP account, alarm address) and its test mail.
// Administrators only.
#include "core/http.hpp"

namespace orvana {

// "/admin/einstellungen": POST stores the form and redirects back; every other method
// shows the page (template "einst"). The stored SMTP password never reaches the page.
void EinstellungenSeite(Request& req, Response& res);
// "/admin/einstellungen/test": sends a test mail through the stored account to testAn.
void EinstellungenTestMail(Request& req, Response& res);

}  // namespace orvana
