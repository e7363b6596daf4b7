/*
 * Admin test: the session's role compared exactly with "admin".
 */
#include "admin/ist_admin.hpp"

#include "auth/sitzung.hpp"

namespace orvana {

bool IstAdmin(Request& req) { return RolleAktuell(req) == "admin"; }

}  // namespace orvana
