#include "auth/sudo.hpp"

#include "auth/backoff.hpp"
#include "auth/client_ip.hpp"
#include "auth/passwort.hpp"
#include "auth/sitzung.hpp"
#include "core/antwort.hpp"
#include "core/text.hpp"
#include "storage/datenbank.hpp"

namespace orvana {

void SudoStart(Request& req, Response& res) {
  const std::string schluessel = clientIP(req);
  if (auto b = backoffPruefen(schluessel); b.gesperrt) {
    textFehler(res, 429, "Zu viele Versuche – bitte " + std::to_string(b.restSekunden) + " Sekunden warten.");
    return;
  }
  const std::string kennung = trimLeer(req.formWert("benutzer"));
  const std::string passwort = req.formWert("passwort");

  auto konto = BenutzerFuerLogin(kennung);
  if (!konto) {
    textFehler(res, 500, "Interner Fehler.");
    return;
  }
  // The role is tested first: no hash comparison for a non-administrator.
  if (konto->gefunden && konto->rolle == "admin" && passwortPruefen(konto->hash, passwort)) {
    backoffReset(schluessel);
    sudoErlauben(req, SUDO_DAUER);
    res.status(200);
    return;
  }
  // Counted like a failed sign-in, but neither logged nor alarmed.
  backoffFehler(schluessel);
  textFehler(res, 401, "Keine Admin-Berechtigung.");
}

void SudoEnde(Request& req, Response& res) {
  sudoBeenden(req);
  res.status(200);
}

}  // namespace orvana
