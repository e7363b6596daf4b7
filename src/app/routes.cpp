#include "app/routes.hpp"

#include "mail/einstellungen_seite.hpp"
#include "mail/email_seite.hpp"

namespace orvana {

namespace {
void Gesundheit(Request&, Response& res) { res.schreibe("ok"); }
}  // namespace

void RegisterRoutes(Router& mux) {
  mux.handle("/admin/einstellungen", EinstellungenSeite);
  mux.handle("/admin/einstellungen/test", EinstellungenTestMail);
  mux.handle("/email", EmailSeite);
  mux.handle("/api/email", EmailSenden);
  mux.handle("/healthz", Gesundheit);
}

}  // namespace orvana
