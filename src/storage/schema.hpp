#pragma once
// Opening the database and creating or migrating the tables.
#include "core/fehler.hpp"

namespace orvana {

// Creates the four tables and adds the columns an older benutzer table lacks.
Ergebnis initTables();

}  // namespace orvana
