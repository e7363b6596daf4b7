/*
 * Serves the administrators' account page and its create, update and delete actions. Each handler
 * first checks IstAdmin and answers 403 otherwise. The create and delete actions end in
 * renderAdmin, which reloads the account list from the database on every call, so the table shows
 * what was stored rather than what was posted. The list part is always rendered; for "seite" it is
 * embedded as Liste in the full page.
 */
#include "admin/benutzer_verwaltung.hpp"

#include <string>

#include "admin/ist_admin.hpp"
#include "admin/ordner_konflikt.hpp"
#include "auth/konto.hpp"
#include "auth/passwort.hpp"
#include "auth/sitzung.hpp"
#include "core/antwort.hpp"
#include "core/log.hpp"
#include "core/service_name.hpp"
#include "core/text.hpp"
#include "core/vorlagen.hpp"
#include "storage/datenbank.hpp"
#include "webdav/ordnername.hpp"

namespace orvana {

namespace {

// RolleAdmin is true only for the exact role string "admin".
Daten kontoZeile(const BenutzerInfo& b) {
  Daten z;
  z.set("Name", b.Name);
  z.set("Email", b.Email);
  z.set("Rolle", b.Rolle);
  z.set("RolleAdmin", b.Rolle == "admin");
  z.set("PwAendern", b.PwAendern);
  return z;
}

}  // namespace

void renderAdmin(Response& res, std::string_view tmpl, std::string_view fehler) {
  auto konten = BenutzerListe();
  if (!konten) {
    logZeile("benutzerliste: " + konten.error().meldung);
    textFehler(res, 500, "interner Fehler");
    return;
  }
  Liste zeilen;
  for (const auto& b : *konten) zeilen.push_back(kontoZeile(b));
  Daten d;
  d.set("Service", ServiceName());
  d.set("Benutzer", zeilen);
  if (!fehler.empty()) d.set("Fehler", std::string(fehler));
  std::string liste = rendern("admin/liste", d);
  if (tmpl == "liste") {
    htmlAntwort(res, liste);
    return;
  }
  d.set("Liste", liste);
  htmlAntwort(res, rendern("admin/seite", d));
}

void BenutzerVerwaltung(Request& req, Response& res) {
  if (!IstAdmin(req)) {
    textFehler(res, 403, "nur für Admins");
    return;
  }
  renderAdmin(res, "seite");
}

void AdminBenutzerAnlegen(Request& req, Response& res) {
  if (!IstAdmin(req)) {
    textFehler(res, 403, "nur für Admins");
    return;
  }
  std::string name = trimLeer(req.formWert("name"));
  std::string passwort = req.formWert("passwort");
  std::string email = trimLeer(req.formWert("email"));
  // Any other posted value becomes "user", so the form cannot store an unknown role.
  std::string rolle = req.formWert("rolle") == "admin" ? "admin" : "user";
  bool erzwingen = req.formWert("erzwingen") == "1";

  // An existing name always takes the update path. An empty password keeps the old one, and a
  // password that fails to hash is skipped without a message.
  if (!name.empty() && BenutzerExistiert(name)) {
    // Each store stands alone: a refused password must not cost the role and e-mail.
    (void)BenutzerAktualisieren(name, rolle, email);
    if (!passwort.empty()) {
      if (auto hash = passwortHashen(passwort)) (void)PasswortSetzen(name, *hash);
    }
    (void)PwAendernSetzen(name, erzwingen);
  } else if (!name.empty() && !passwort.empty()) {
    // A name whose sanitized folder belongs to another account, as team.nord and team_nord would,
    // is refused with a message in the table, not with an error status.
    auto anderer = ordnerBesitzer(name);
    if (!anderer) {
      logZeile("benutzerliste: " + anderer.error().meldung);
      textFehler(res, 500, "interner Fehler");
      return;
    }
    if (!anderer->empty()) {
      renderAdmin(res, "liste",
                  "„" + name + "“ nicht angelegt: der Name ergibt denselben Dateiordner („" +
                      sanitizeName(name) + "“) wie das Konto „" + *anderer +
                      "“. Bitte einen anderen Namen wählen.");
      return;
    }
    // The forced-change mark is set only after creation succeeded.
    if (auto r = BenutzerAnlegen(name, passwort, rolle, email); !r) {
      logZeile("benutzer anlegen: " + r.error().meldung);
      textFehler(res, 500, "interner Fehler");
      return;
    }
    (void)PwAendernSetzen(name, erzwingen);
  }
  renderAdmin(res, "liste");
}

void AdminBenutzerLoeschen(Request& req, Response& res) {
  if (!IstAdmin(req)) {
    textFehler(res, 403, "nur für Admins");
    return;
  }
  std::string name = trimLeer(req.formWert("name"));
  // The caller's own session name is never deleted; an empty name only re-renders the table.
  if (!name.empty() && name != BenutzerAktuell(req)) {
    if (auto r = BenutzerLoeschen(name); !r) {
      logZeile("benutzer loeschen: " + r.error().meldung);
      textFehler(res, 500, "interner Fehler");
      return;
    }
  }
  renderAdmin(res, "liste");
}

}  // namespace orvana
