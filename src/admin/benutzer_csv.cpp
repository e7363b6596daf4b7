#include "admin/benutzer_csv.hpp"

#include <string>

#include "admin/benutzer_verwaltung.hpp"
#include "admin/csv.hpp"
#include "admin/ist_admin.hpp"
#include "admin/ordner_konflikt.hpp"
#include "auth/konto.hpp"
#include "core/antwort.hpp"
#include "core/upload.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "storage/datenbank.hpp"

namespace orvana {

namespace {

// Uploads are read whole before anything is stored, so they are bounded.
constexpr uint64_t MAX_UPLOAD = 4ull << 20;

// Field i of a row, trimmed; empty when the row is shorter.
std::string feld(const CsvZeile& z, size_t i) { return i < z.size() ? trimLeer(z[i]) : std::string(); }

}  // namespace

void BenutzerExportCSV(Request& req, Response& res) {
  if (!IstAdmin(req)) {
    textFehler(res, 403, "nur für Admins");
    return;
  }
  auto konten = BenutzerListe();
  if (!konten) {
    textFehler(res, 500, "interner Fehler");
    return;
  }
  res.setHeader("Content-Type", "text/csv; charset=utf-8");
  res.setHeader("Content-Disposition", "attachment; filename=\"benutzer.csv\"");
  std::string text = csvZeile({"name", "email", "rolle", "passwort"});
  for (const auto& b : *konten) text += csvZeile({b.Name, b.Email, b.Rolle, ""});
  res.schreibe(text);
}

void BenutzerImportCSV(Request& req, Response& res) {
  if (!IstAdmin(req)) {
    textFehler(res, 403, "nur für Admins");
    return;
  }
  auto inhalt = importDateiLesen(req, res, MAX_UPLOAD, MAX_UPLOAD);
  if (!inhalt) return;
  std::string_view text = *inhalt;
  // Spreadsheet programs put a byte order mark first; it is not part of the first name.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  auto zeilen = csvLesen(text);
  if (!zeilen) {
    textFehler(res, 400, "CSV nicht lesbar");
    return;
  }

  auto konten = BenutzerListe();
  if (!konten) {
    logZeile("benutzerliste: " + konten.error().meldung);
    textFehler(res, 500, "interner Fehler");
    return;
  }
  OrdnerBelegung ordner(*konten);

  for (const auto& z : *zeilen) {
    std::string name = feld(z, 0);
    if (name.empty() || gleichOhneFall(name, "name")) continue;
    std::string email = feld(z, 1);
    std::string rolle = gleichOhneFall(feld(z, 2), "admin") ? "admin" : "user";
    std::string passwort = feld(z, 3);
    bool existiert = BenutzerExistiert(name);
    if (!passwort.empty()) {
      // A new account may not take another account's WebDAV folder.
      if (!existiert && !ordner.besitzer(name).empty()) continue;
      if (BenutzerAnlegen(name, passwort, rolle, email) && !existiert) ordner.hinzu(name);
      (void)PwAendernSetzen(name, true);
    } else if (existiert) {
      (void)EmailSetzen(name, email);
    }
  }
  renderAdmin(res, "liste");
}

}  // namespace orvana
