#pragma once
// PostgreSQL connections through libpq.
#include <memory>
#include <string>
#include <string_view>

#include "storage/pool.hpp"

namespace orvana {

// "postgres://user:pass@host:port/dbname?sslmode=disable" with user, password and
// database name percent-encoded, so characters such as '/', '?' or '@' in a password
// cannot change where the client connects.
std::string postgresURI(std::string_view user, std::string_view pass, std::string_view host,
                        std::string_view port, std::string_view dbname);

Wert<std::unique_ptr<Datenbank>> postgresOeffnen(const std::string& uri);

}  // namespace orvana
