#include "admin/profil.hpp"

#include <filesystem>
#include <system_error>

#include "admin/ordner_konflikt.hpp"
#include "auth/passwort.hpp"
#include "auth/sitzung.hpp"
#include "core/antwort.hpp"
#include "core/service_name.hpp"
#include "core/text.hpp"
#include "core/vorlagen.hpp"
#include "storage/datenbank.hpp"
#include "webdav/ordnername.hpp"

namespace orvana {

namespace {

constexpr const char* VERGEBEN = "Benutzername ist bereits vergeben.";

// The new name may not take a folder that is not this account's: one of another
// account would be shared, and a left-over one (of a deleted account) would hand its
// files to this user while this user's own files stayed behind.
// An account list that cannot be read is reported as an error, not as a free name.
Wert<bool> ordnerBelegt(const std::string& alt, const std::string& neu) {
  if (sanitizeName(alt) == sanitizeName(neu)) return false;
  auto anderer = ordnerBesitzer(neu, alt);
  if (!anderer) return std::unexpected(anderer.error());
  if (!anderer->empty()) return true;
  std::error_code ec;
  auto st = std::filesystem::symlink_status(kontoOrdner(neu), ec);
  return !ec && st.type() != std::filesystem::file_type::not_found;
}

}  // namespace

void renderProfil(Response& res, const std::string& name, const std::string& email, const std::string& fehler) {
  Daten d;
  d.set("Service", ServiceName());
  d.set("Name", name);
  d.set("Email", email);
  if (!fehler.empty()) d.set("Fehler", fehler);
  seiteRendern(res, "profil", d);
}

void ProfilSeite(Request& req, Response& res) {
  std::string aktuell = BenutzerAktuell(req);
  if (aktuell.empty()) {
    umleiten(req, res, "/login", 303);
    return;
  }
  if (req.methode() == "POST") {
    profilSpeichern(req, res, aktuell);
    return;
  }
  renderProfil(res, aktuell, EmailHolen(aktuell), "");
}

void profilSpeichern(Request& req, Response& res, const std::string& aktuell) {
  std::string neu = trimLeer(req.formWert("name"));
  std::string email = trimLeer(req.formWert("email"));
  std::string passwort = req.formWert("passwort");
  std::string name = aktuell;

  if (!neu.empty() && neu != aktuell) {
    if (BenutzerExistiert(neu)) {
      renderProfil(res, aktuell, email, VERGEBEN);
      return;
    }
    auto belegt = ordnerBelegt(aktuell, neu);
    if (belegt && *belegt) {
      renderProfil(res, aktuell, email, VERGEBEN);
      return;
    }
    if (!belegt || !BenutzerUmbenennen(aktuell, neu)) {
      renderProfil(res, aktuell, email, "Umbenennen fehlgeschlagen.");
      return;
    }
    // The files follow the account; a failed move leaves both folders as they are.
    std::string von = kontoOrdner(aktuell), nach = kontoOrdner(neu);
    if (von != nach) {
      std::error_code ec;
      std::filesystem::rename(von, nach, ec);
    }
    SessionBenutzerAendern(req, neu);
    name = neu;
  }

  if (!EmailSetzen(name, email)) {
    renderProfil(res, name, email, "Speichern fehlgeschlagen.");
    return;
  }

  if (!passwort.empty()) {
    if (utf8Zeichen(passwort) < 6) {
      renderProfil(res, name, email, "Passwort zu kurz (mindestens 6 Zeichen).");
      return;
    }
    auto hash = passwortHashen(passwort);
    if (!hash || !PasswortSetzen(name, *hash)) {
      renderProfil(res, name, email, "Speichern fehlgeschlagen.");
      return;
    }
  }
  umleiten(req, res, "/", 303);
}

}  // namespace orvana
