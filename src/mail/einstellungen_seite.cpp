#include "mail/einstellungen_seite.hpp"

#include <string>

#include "admin/ist_admin.hpp"
#include "core/antwort.hpp"
#include "core/log.hpp"
#include "core/service_name.hpp"
#include "core/text.hpp"
#include "core/vorlagen.hpp"
#include "mail/smtp_konfig.hpp"
#include "storage/datenbank.hpp"

namespace orvana {

namespace {

// Keys stored trimmed, in this order; smtpPass follows separately.
constexpr const char* GETRIMMT[] = {"serviceName", "smtpHost", "smtpPort",
                                    "smtpUser",    "smtpFrom", "adminMail"};

void speichern(Request& req, Response& res) {
  bool ok = true;
  auto setzen = [&ok](const char* schluessel, const std::string& wert) {
    if (auto r = EinstellungSetzen(schluessel, wert); !r) {
      logZeile(std::string("einstellung speichern (") + schluessel + "): " + r.error().meldung);
      ok = false;
    }
  };
  for (const char* k : GETRIMMT) setzen(k, trimLeer(req.formWert(k)));
  // An empty password field keeps the stored password: it is never sent to the page.
  std::string pass = req.formWert("smtpPass");
  if (!pass.empty()) setzen("smtpPass", pass);
  // A lost value must not look saved: the administrator would trust settings that are
  // not there.
  if (!ok) {
    textFehler(res, 500, "interner Fehler");
    return;
  }
  umleiten(req, res, "/admin/einstellungen", 303);
}

}  // namespace

void EinstellungenSeite(Request& req, Response& res) {
  if (!IstAdmin(req)) {
    textFehler(res, 403, "nur für Admins");
    return;
  }
  if (req.methode() == "POST") {
    speichern(req, res);
    return;
  }
  SMTPKonfig k = smtpKonfig();
  // The view model leaves the password out; the page only learns whether one is stored.
  Daten c;
  c.set("Host", k.Host);
  c.set("Port", k.Port);
  c.set("User", k.User);
  c.set("From", k.From);
  c.set("AdminMail", k.AdminMail);
  Daten d;
  d.set("Service", ServiceName());
  d.set("PortalName", ServiceName());
  d.set("C", c);
  d.set("PassGesetzt", !k.Pass.empty());
  seiteRendern(res, "einst", d);
}

void EinstellungenTestMail(Request& req, Response& res) {
  if (!IstAdmin(req)) {
    textFehler(res, 403, "nur für Admins");
    return;
  }
  std::string an = trimLeer(req.formWert("testAn"));
  if (an.empty()) {
    htmlAntwort(res, "<div class=\"hinweis fehler\">Bitte eine Empfänger-Adresse eingeben.</div>");
    return;
  }
  std::string name = ServiceName();
  auto r = sendeEmail(an, "Test-Mail von " + name,
                      "Dies ist eine Test-Mail von " + name +
                          ".\r\n\r\nWenn du sie liest, funktioniert der SMTP-Versand. ✓");
  if (!r) {
    htmlAntwort(res, "<div class=\"hinweis fehler\">Fehler: " + htmlEscape(r.error().meldung) + "</div>");
    return;
  }
  htmlAntwort(res, "<div class=\"hinweis ok\">Test-Mail an " + htmlEscape(an) + " gesendet ✓</div>");
}

}  // namespace orvana
