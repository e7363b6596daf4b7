#pragma once
// The administrators' user page: "/admin/benutzer" and its htmx endpoints.
#include <string_view>

#include "core/http.hpp"

namespace orvana {

// "/admin/benutzer": the whole page (administrators only).
void BenutzerVerwaltung(Request& req, Response& res);
// "/api/admin/benutzer": creates an account or updates role, e-mail, password and the
// forced-change mark of an existing one; answers the account table.
void AdminBenutzerAnlegen(Request& req, Response& res);
// "/api/admin/benutzer/loeschen": deletes an account (never the caller's own).
void AdminBenutzerLoeschen(Request& req, Response& res);

// Answers the part "seite" or "liste" of the template admin with the account list;
// a non-empty fehler is shown in an error box above the table.
void renderAdmin(Response& res, std::string_view tmpl, std::string_view fehler = {});

}  // namespace orvana
