#pragma once
// SQLite connections through the sqlite3 C API.
#include <memory>
#include <string>

#include "storage/pool.hpp"

namespace orvana {

// Opens (creating when missing) the database file at pfad. Every connection runs in
// WAL mode with a 5 s busy timeout, so concurrent writers wait for each other instead
// of failing at once with "database is locked".
Wert<std::unique_ptr<Datenbank>> sqliteOeffnen(const std::string& pfad);

}  // namespace orvana
