/*
 * Serves the password change form. Any method but POST only renders it, and a caller without a
 * user goes to "/login". A POST checks the length and the repeat, stores a bcrypt hash, clears the
 * change mark in the account row and in the session, then redirects to "/".
 */
#include "auth/passwort_aendern.hpp"

#include "auth/passwort.hpp"
#include "auth/sitzung.hpp"
#include "core/antwort.hpp"
#include "core/service_name.hpp"
#include "core/text.hpp"
#include "core/vorlagen.hpp"
#include "storage/datenbank.hpp"

namespace orvana {

// Counts code points, not bytes: "äöüäö" is 10 bytes but 5 characters, so it is too short.
bool passwortZuKurz(const std::string& passwort) { return utf8Zeichen(passwort) < PASSWORT_MIN_ZEICHEN; }

void renderAendern(Response& res, const std::string& fehlerText) {
  Daten d;
  d.set("Service", ServiceName());
  if (!fehlerText.empty()) d.set("Fehler", fehlerText);  // a section over "" would still show
  d.set("Stil", rendern("reset/stil", Daten{}));  // the look all sign-in pages share
  seiteRendern(res, "aendern", d);
}

void PasswortAendernSeite(Request& req, Response& res) {
  const std::string benutzer = BenutzerAktuell(req);
  if (benutzer.empty()) {
    umleiten(req, res, "/login", 303);
    return;
  }
  if (req.methode() != "POST") {
    renderAendern(res, "");
    return;
  }
  const std::string passwort = req.formWert("passwort");
  const std::string passwort2 = req.formWert("passwort2");
  if (passwortZuKurz(passwort)) {
    renderAendern(res, "Passwort zu kurz (mindestens 6 Zeichen).");
    return;
  }
  if (passwort2 != passwort) {
    renderAendern(res, "Die Passwörter stimmen nicht überein.");
    return;
  }
  auto hash = passwortHashen(passwort);
  if (!hash || !PasswortSetzen(benutzer, *hash)) {
    textFehler(res, 500, "interner Fehler");
    return;
  }
  (void)PwAendernSetzen(benutzer, false);  // the new password counts even if the mark stays in the row
  // Clears the mark in the session too, so IstPwAendern reads false for it from now on.
  sessionPwAendernQuittieren(req);
  umleiten(req, res, "/", 303);
}

}  // namespace orvana
