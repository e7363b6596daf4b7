/*
 * Builds the portal's route table, binding each path to its handler on the given router. The
 * access gate decides separately which of these paths need a session: only its own list of public
 * paths passes unsigned, so a new public route must be added there as well.
 */
#include "app/routes.hpp"

#include "admin/benutzer_csv.hpp"
#include "admin/benutzer_verwaltung.hpp"
#include "admin/profil.hpp"
#include "announcements/ankuendigungen.hpp"
#include "auth/login.hpp"
#include "auth/passwort_aendern.hpp"
#include "auth/passwort_reset.hpp"
#include "auth/sudo.hpp"
#include "board/handler.hpp"
#include "mail/einstellungen_seite.hpp"
#include "mail/email_seite.hpp"
#include "webdav/webdav.hpp"

namespace orvana {

namespace {
// Answers with the body "ok"; "/healthz" is on the gate's public list, so a health probe needs no
// session.
void Gesundheit(Request&, Response& res) { res.schreibe("ok"); }
}  // namespace

void RegisterRoutes(Router& mux) {
  // The board page is not public: the gate sends unsigned visitors to "/login" or answers 401 in
  // mode "authentik".
  mux.handle("/", BoardSeite);
  mux.handle("/login", LoginSeite);
  // Public, but under "/api/", so the gate's cross-site check still applies to it.
  mux.handle("/api/auth/login", LoginAuth);
  mux.handle("/logout", Logout);
  mux.handle("/passwort-vergessen", PasswortVergessen);
  mux.handle("/passwort-neu", PasswortNeu);
  mux.handle("/passwort-aendern", PasswortAendernSeite);
  mux.handle("/profil", ProfilSeite);
  mux.handle("/api/sudo", SudoStart);
  mux.handle("/api/sudo/ende", SudoEnde);
  mux.handle("/api/board/export", BoardExport);
  mux.handle("/api/board/import", BoardImport);
  mux.handle("/api/kachel", KachelHinzu);
  mux.handle("/api/kachel/form", KachelForm);
  mux.handle("/api/kachel/update", KachelUpdate);
  mux.handle("/api/kachel/move", KachelMove);
  mux.handle("/api/kachel/loeschen", KachelLoeschen);
  mux.handle("/api/kachel/grid", KachelGrid);
  mux.handle("/admin/benutzer", BenutzerVerwaltung);
  mux.handle("/api/admin/benutzer", AdminBenutzerAnlegen);
  mux.handle("/api/admin/benutzer/loeschen", AdminBenutzerLoeschen);
  mux.handle("/api/admin/benutzer/export", BenutzerExportCSV);
  mux.handle("/api/admin/benutzer/import", BenutzerImportCSV);
  mux.handle("/admin/einstellungen", EinstellungenSeite);
  mux.handle("/admin/einstellungen/test", EinstellungenTestMail);
  mux.handle("/email", EmailSeite);
  mux.handle("/api/email", EmailSenden);
  mux.handle("/ankuendigungen", AnkuendigungSeite);
  mux.handle("/ank/", AnkuendigungDatei);
  // Both sit under "/api/", so the gate refuses them from another site whatever the method.
  mux.handle("/api/ank/upload", AnkuendigungUpload);
  mux.handle("/api/ank/loeschen", AnkuendigungLoeschen);
  mux.handle("/healthz", Gesundheit);
  // WebDAVHandler() runs once, here, and the handler it returns is registered; the gate lets
  // "/webdav/" paths through without a session.
  mux.handle("/webdav/", WebDAVHandler());
}

}  // namespace orvana
