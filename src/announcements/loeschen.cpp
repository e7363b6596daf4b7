// Deleting one announcement file (administrators).
#include <cstdio>

#include "announcements/ankuendigungen.hpp"
#include "admin/ist_admin.hpp"
#include "core/antwort.hpp"

namespace orvana {

void AnkuendigungLoeschen(Request& req, Response& res) {
  if (!IstAdmin(req)) {
    textFehler(res, 403, "nur für Admins");
    return;
  }
  // The cleaned name has no slash: only an entry of the folder itself can go. A symbolic
  // link is removed, not its target; a missing file is no error.
  std::string name = sanitizeDateiname(req.formWert("name"));
  if (!name.empty()) (void)std::remove((ankDir() + "/" + name).c_str());
  umleiten(req, res, "/ankuendigungen", 303);
}

}  // namespace orvana
