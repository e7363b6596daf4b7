// The default boards compiled into the program and the built-in fallback.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "board/gruppen.hpp"
#include "board/kachel.hpp"
#include "board/standardboard.hpp"

namespace orvana {

// Declared here without a header; the tests look up the compiled-in board files in this list of
// path and content pairs.
const std::vector<std::pair<std::string_view, std::string_view>>& eingebetteteDateien();

namespace {

using Dateien = std::vector<std::pair<std::string_view, std::string_view>>;

// Returns the content of the file whose path matches exactly; on no match it records a non-fatal
// failure and returns an empty view, so the test goes on and fails at its later checks.
std::string_view datei(std::string_view pfad) {
  for (const auto& [name, inhalt] : eingebetteteDateien())
    if (name == pfad) return inhalt;
  ADD_FAILURE() << "missing compiled-in file " << pfad;
  return {};
}

// label | url (internal targets only) | icon | gruppe | groesse
struct Erwartet {
  // One expected tile, in the order of the comment above; an empty url means only the https prefix
  // of the real URL is checked.
  std::string label, url, icon, gruppe, groesse;
};

// A size mismatch stops here through ASSERT, because the loop below indexes ist by soll's size;
// Bild and Login must be empty on every tile compared.
void vergleiche(const std::vector<Kachel>& ist, const std::vector<Erwartet>& soll) {
  ASSERT_EQ(ist.size(), soll.size());
  for (size_t i = 0; i < soll.size(); ++i) {
    // The trace is 1-based, so a failure on ist[0] is reported as tile 1.
    SCOPED_TRACE("tile " + std::to_string(i + 1));
    EXPECT_EQ(ist[i].Label, soll[i].label);
    if (soll[i].url.empty()) {
      // Outside services: a public https address.
      EXPECT_EQ(ist[i].URL.rfind("https://", 0), 0u) << ist[i].URL;
    } else {
      EXPECT_EQ(ist[i].URL, soll[i].url);
    }
    EXPECT_EQ(ist[i].Icon, soll[i].icon);
    EXPECT_EQ(ist[i].Gruppe, soll[i].gruppe);
    EXPECT_EQ(ist[i].Groesse, soll[i].groesse);
    EXPECT_EQ(ist[i].Bild, "");
    EXPECT_EQ(ist[i].Login, "");
  }
}

const std::vector<Erwartet> ADMIN = {
    {"Ankündigungen", "/ankuendigungen", "", "1.0", "sehr-gross"},
    {"Benutzerverwaltung", "/admin/benutzer", "/static/User-account-management-Logo.png", "1.1", "mittel"},
    {"Vaultwarden", "", "/static/Vaultwarden-Logo.png", "1.2", "mittel"},
    {"E-Mail", "/email", "/static/Email-Logo.png", "2.1", "mittel"},
    {"NetBird", "", "/static/Netbird-Logo.png", "2.2", "klein"},
    {"Nextcloud", "", "/static/Nextcloud-Logo.png", "3.1", "gross"},
    {"Authentik", "", "/static/Authentik-Logo.png", "3.2", "klein"},
    {"Einstellungen", "/admin/einstellungen", "/static/Config-Logo.png", "5.2", "klein"},
};

// Expected for every role string other than exactly "admin".
const std::vector<Erwartet> USER = {
    {"Ankündigungen", "/ankuendigungen", "", "1.0", "sehr-gross"},
    {"Nextcloud", "", "/static/Nextcloud-Logo.png", "1.1", "gross"},
    {"Vaultwarden", "", "/static/Vaultwarden-Logo.png", "1.2", "mittel"},
    {"Authentik", "", "/static/Authentik-Logo.png", "2.1", "mittel"},
    {"NetBird", "", "/static/Netbird-Logo.png", "3.1", "mittel"},
    {"E-Mail", "/email", "/static/Email-Logo.png", "3.2", "klein"},
};

// Fallback tiles have no group code, so they form one block in list order.
const std::vector<Erwartet> FALLBACK_ADMIN = {
    {"Benutzerverwaltung", "/admin/benutzer", "/static/User-account-management-Logo.png", "", "breit"},
    {"Einstellungen", "/admin/einstellungen", "/static/Config-Logo.png", "", "mittel"},
};

const std::vector<Erwartet> FALLBACK = {
    {"Nextcloud", "", "/static/Nextcloud-Logo.png", "", "gross"},
    {"Guacamole", "", "/static/Remote-Logo.jpg", "", "breit"},
    {"Vaultwarden", "", "/static/Vaultwarden-Logo.png", "", "mittel"},
    {"Authentik", "", "/static/Authentik-Logo.png", "", "mittel"},
    {"NetBird", "", "/static/Netbird-Logo.png", "", "klein"},
    {"E-Mail", "/email", "/static/Email-Logo.png", "", "klein"},
    {"Ankündigungen", "/ankuendigungen", "", "", "breit"},
};

// The two admin-only tiles come first, then the whole user fallback: 2 + 7 = 9 tiles, the count
// checked in ErgebnisseTeilenNichts.
std::vector<Erwartet> fallbackAdmin() {
  std::vector<Erwartet> v = FALLBACK_ADMIN;
  v.insert(v.end(), FALLBACK.begin(), FALLBACK.end());
  return v;
}

// Turns each group from gruppiereKacheln into "Nummer:Cols:Label,Label" so a whole block layout
// compares as strings; the comma goes only between labels.
std::vector<std::string> bloecke(const std::vector<Kachel>& kacheln) {
  std::vector<std::string> aus;
  for (const auto& g : gruppiereKacheln(kacheln)) {
    std::string s = g.Nummer + ":" + std::to_string(g.Cols) + ":";
    for (size_t i = 0; i < g.Kacheln.size(); ++i) s += (i ? "," : "") + g.Kacheln[i].Label;
    aus.push_back(s);
  }
  return aus;
}

// The role must match exactly: "Admin", "admin " with a trailing blank and the empty string all
// get the user board.
TEST(StandardBoard, RolleWaehltDatei) {
  vergleiche(StandardBoard("admin"), ADMIN);
  for (const char* rolle : {"user", "Admin", "", "admin "}) {
    SCOPED_TRACE(rolle);
    vergleiche(StandardBoard(rolle), USER);
  }
}

TEST(StandardBoard, BloeckeWieAngezeigt) {
  // The digit after the dot picks the block and the one before orders it: 1.0 goes to block 0,
  // 1.1, 2.1 and 3.1 to block 1, the .2 codes to block 2; Cols follows the widest tile, sehr-gross
  // giving 6, gross 4 and a block of mittel and klein 2.
  EXPECT_EQ(bloecke(StandardBoard("admin")),
            (std::vector<std::string>{"0:6:Ankündigungen", "1:4:Benutzerverwaltung,E-Mail,Nextcloud",
                                      "2:2:Vaultwarden,NetBird,Authentik,Einstellungen"}));
  EXPECT_EQ(bloecke(StandardBoard("user")),
            (std::vector<std::string>{"0:6:Ankündigungen", "1:4:Nextcloud,Authentik,NetBird",
                                      "2:2:Vaultwarden,E-Mail"}));
  // The fallback has no group codes: one block in list order, as wide as its widest tile.
  EXPECT_EQ(bloecke(standardBoardFallback("user")),
            (std::vector<std::string>{"0:4:Nextcloud,Guacamole,Vaultwarden,Authentik,NetBird,E-Mail,Ankündigungen"}));
}

TEST(StandardBoard, DateienSindImExportFormat) {
  // The files are written exactly as an export of their boards would be, so an exported
  // default board and the compiled-in file are interchangeable.
  for (const char* pfad : {"boards/orva-admin.conf", "boards/orva-user.conf"}) {
    SCOPED_TRACE(pfad);
    // Read from the compiled-in file itself, so a missing file yields an empty view and the ASSERT
    // below fails.
    std::string_view inhalt = datei(pfad);
    auto board = boardLesen(inhalt);
    // ASSERT keeps *board from being used on a parse error and shows its message.
    ASSERT_TRUE(board) << board.error().meldung;
    // Re-serializing must reproduce the file byte for byte, and the import reader must yield the
    // same tiles.
    EXPECT_EQ(boardEingerueckt(*board), inhalt);
    auto importiert = boardImportLesen(inhalt);
    ASSERT_TRUE(importiert);
    EXPECT_EQ(importiert->kacheln, board->kacheln);
  }
}

// Each table stands in for the compiled-in files; the admin file is an empty list, JSON null, not
// JSON, JSON with trailing text, a label of wrong type, or absent, while the user file stays
// intact.
TEST(StandardBoard, FallbackWennDateiFehltLeerOderKaputt) {
  const std::string_view user = datei("boards/orva-user.conf");
  const std::vector<Dateien> kaputt = {
      {{"boards/orva-admin.conf", "[]"}, {"boards/orva-user.conf", user}},
      {{"boards/orva-admin.conf", "null"}, {"boards/orva-user.conf", user}},
      {{"boards/orva-admin.conf", "kein Board"}, {"boards/orva-user.conf", user}},
      {{"boards/orva-admin.conf", "[{\"label\":\"A\"}] x"}, {"boards/orva-user.conf", user}},
      {{"boards/orva-admin.conf", "[{\"label\":1}]"}, {"boards/orva-user.conf", user}},
      {{"boards/orva-user.conf", user}},
  };
  for (size_t i = 0; i < kaputt.size(); ++i) {
    SCOPED_TRACE("table " + std::to_string(i));
    vergleiche(standardBoardAus("admin", kaputt[i]), fallbackAdmin());
    // A broken admin file does not affect the user role, which still reads its own file.
    vergleiche(standardBoardAus("user", kaputt[i]), USER);
  }
  // With no files the user role gets the plain fallback; an empty list in the user file also
  // counts as unusable, and the empty role is handled as user.
  vergleiche(standardBoardAus("user", {}), FALLBACK);
  vergleiche(standardBoardAus("", {{"boards/orva-user.conf", "[]"}}), FALLBACK);
  // A readable file with a single tile is taken as it is.
  auto eins = standardBoardAus("admin", {{"boards/orva-admin.conf", "[null]"}});
  ASSERT_EQ(eins.size(), 1u);
  // The null element is read as a default-constructed tile rather than rejected.
  EXPECT_EQ(eins[0], Kachel{});
}

TEST(StandardBoard, Fallback) {
  vergleiche(standardBoardFallback("admin"), fallbackAdmin());
  vergleiche(standardBoardFallback("user"), FALLBACK);
  // The fallback also matches the role exactly, so "ADMIN" gets the user fallback.
  vergleiche(standardBoardFallback("ADMIN"), FALLBACK);
}

// Each call must return its own vector: changing, clearing or erasing a result must not show in a
// later call.
TEST(StandardBoard, ErgebnisseTeilenNichts) {
  auto a = StandardBoard("admin");
  a[0].Label = "geaendert";
  a.clear();
  EXPECT_EQ(StandardBoard("admin").at(0).Label, "Ankündigungen");

  auto f = standardBoardFallback("admin");
  f[0].Label = "geaendert";
  f.erase(f.begin());
  auto g = standardBoardFallback("admin");
  ASSERT_EQ(g.size(), 9u);
  EXPECT_EQ(g[0].Label, "Benutzerverwaltung");
  auto u = standardBoardFallback("user");
  u[0].Label = "geaendert";
  EXPECT_EQ(standardBoardFallback("user").at(0).Label, "Nextcloud");
}

}  // namespace
}  // namespace orvana
