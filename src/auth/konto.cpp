/*
 * Creates accounts and, in local mode, the initial administrator. BenutzerAnlegen hashes the
 * password, stores the account and seeds the role's default board only when the stored board has
 * no tiles. InitAuth takes the name and password from the environment, or from defaults, and
 * creates that account only when it is not found.
 */
#include "auth/konto.hpp"

#include <cstdlib>
#include <string>

#include "auth/passwort.hpp"
#include "board/standardboard.hpp"
#include "core/config.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "storage/datenbank.hpp"

namespace orvana {

Ergebnis BenutzerAnlegen(std::string_view name, std::string_view passwort, std::string_view rolle,
                         std::string_view email) {
  auto hash = passwortHashen(passwort);
  if (!hash) return std::unexpected(hash.error());
  if (auto r = BenutzerSetzen(name, *hash, rolle, email); !r) return r;
  auto board = BoardLaden(name);
  // A board that fails to load, or that already has tiles, is left as it is; the account still
  // counts as created.
  if (!board || !board->kacheln.empty()) return {};
  Board standard;
  standard.kacheln = StandardBoard(rolle);
  return BoardSpeichern(name, standard);
}

Ergebnis InitAuth() {
  if (Cfg.AuthModus != "lokal") return {};
  const char* envName = std::getenv("ADMIN_BENUTZER");
  const char* envPw = std::getenv("ADMIN_PASSWORT");
  // An empty variable counts as unset, just like a missing one.
  std::string name = envName && *envName ? envName : "ovadmin";
  std::string passwort = envPw && *envPw ? envPw : Cfg.AdminStandardPasswort;
  auto konto = BenutzerHolen(name);
  // An existing account is never touched, so a changed ADMIN_PASSWORT has no effect once the
  // account exists.
  if (!konto || konto->gefunden) return {};
  if (auto r = BenutzerAnlegen(name, passwort, "admin", ""); !r) return r;
  // Names the default account but never a password, neither the default nor the given one.
  logZeile("👤 Admin " + goQuote(name) +
           " angelegt (ohne ADMIN_BENUTZER heißt er \"ovadmin\", ohne ADMIN_PASSWORT gilt das "
           "Standardpasswort aus der Konfiguration – Passwort bitte sofort ändern)");
  return {};
}

}  // namespace orvana
