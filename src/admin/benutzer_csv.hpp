#pragma once
// User CSV: "/api/admin/benutzer/export" and "/api/admin/benutzer/import".
#include "core/http.hpp"

namespace orvana {

// All accounts as "benutzer.csv" (name, email, rolle, and an always empty passwort).
void BenutzerExportCSV(Request& req, Response& res);
// Creates or updates accounts from an uploaded file (field "datei"); answers the table.
void BenutzerImportCSV(Request& req, Response& res);

}  // namespace orvana
