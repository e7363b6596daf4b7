/*
 * Picks the tile list a new account starts with. StandardBoard hands the compiled-in file table to
 * standardBoardAus, which reads the role's board file and falls back to two built-in static lists
 * when that file is absent, unreadable or has no tiles.
 */
#include "board/standardboard.hpp"

#include <string>

namespace orvana {

// Table of (path, content) pairs searched by path.
const std::vector<std::pair<std::string_view, std::string_view>>& eingebetteteDateien();

namespace {

// Addresses of the organisation's own services; they belong to the deployment and are
// only used when the compiled-in board files cannot be read.
const std::vector<Kachel>& dienste() {
  // Values follow the Kachel field order: label, URL, icon, group (empty), size, image, login.
  static const std::vector<Kachel> liste = {
      {"Nextcloud", "https://nextcloud.example.org/", "/static/Nextcloud-Logo.png", "", "gross", "", ""},
      {"Guacamole", "https://guacamole.example.org/", "/static/Remote-Logo.jpg", "", "breit", "", ""},
      {"Vaultwarden", "https://vaultwarden.example.org/", "/static/Vaultwarden-Logo.png", "", "mittel", "", ""},
      {"Authentik", "https://authentik.example.org/", "/static/Authentik-Logo.png", "", "mittel", "", ""},
      {"NetBird", "https://netbird.example.org/", "/static/Netbird-Logo.png", "", "klein", "", ""},
      {"E-Mail", "/email", "/static/Email-Logo.png", "", "klein", "", ""},
      {"Ankündigungen", "/ankuendigungen", "", "", "breit", "", ""},
  };
  return liste;
}

const std::vector<Kachel>& adminKacheln() {
  static const std::vector<Kachel> liste = {
      {"Benutzerverwaltung", "/admin/benutzer", "/static/User-account-management-Logo.png", "", "breit", "", ""},
      {"Einstellungen", "/admin/einstellungen", "/static/Config-Logo.png", "", "mittel", "", ""},
  };
  return liste;
}

}  // namespace

std::vector<Kachel> standardBoardFallback(std::string_view rolle) {
  std::vector<Kachel> aus;
  // For "admin" the two admin tiles come first and the seven service tiles follow, nine in all;
  // any other role gets the seven. The static lists are copied, so callers may change the result.
  if (rolle == "admin") aus = adminKacheln();
  aus.insert(aus.end(), dienste().begin(), dienste().end());
  return aus;
}

std::vector<Kachel> standardBoardAus(
    std::string_view rolle, const std::vector<std::pair<std::string_view, std::string_view>>& dateien) {
  std::string_view pfad = rolle == "admin" ? "boards/orva-admin.conf" : "boards/orva-user.conf";
  for (const auto& [name, inhalt] : dateien) {
    if (name != pfad) continue;
    auto board = boardLesen(inhalt);
    // Only the first entry with the matching path counts: a failed strict read or an empty board
    // ends the search and uses the fallback.
    if (!board || board->kacheln.empty()) break;
    return std::move(board->kacheln);
  }
  return standardBoardFallback(rolle);
}

std::vector<Kachel> StandardBoard(std::string_view rolle) {
  return standardBoardAus(rolle, eingebetteteDateien());
}

}  // namespace orvana
