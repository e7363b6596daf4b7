#pragma once
// The mail page: every signed-in user sends one plain-text mail through the portal's
// SMTP account.
#include "core/http.hpp"

namespace orvana {

// "/email": the form (template "email"); without a user a redirect to the sign-in page.
void EmailSeite(Request& req, Response& res);
// "/api/email": sends an, betreff, text and answers one result fragment for htmx.
void EmailSenden(Request& req, Response& res);

}  // namespace orvana
