/*
 * Shows the e-mail page and sends a mail from its form, both only for signed-in users. EmailSeite
 * renders template "email" with the service name. EmailSenden answers with a small HTML notice for
 * a missing recipient, a send error (also logged) or success.
 */
#include "mail/email_seite.hpp"

#include <string>

#include "auth/sitzung.hpp"
#include "core/antwort.hpp"
#include "core/log.hpp"
#include "core/service_name.hpp"
#include "core/text.hpp"
#include "core/vorlagen.hpp"
#include "mail/smtp_konfig.hpp"

namespace orvana {

void EmailSeite(Request& req, Response& res) {
  if (BenutzerAktuell(req).empty()) {
    umleiten(req, res, "/login", 303);
    return;
  }
  Daten d;
  d.set("Service", ServiceName());
  seiteRendern(res, "email", d);
}

void EmailSenden(Request& req, Response& res) {
  // Unlike the page, which redirects to /login, the send answers 401 with a plain error.
  if (BenutzerAktuell(req).empty()) {
    textFehler(res, 401, "nicht angemeldet");
    return;
  }
  std::string an = trimLeer(req.formWert("an"));
  std::string betreff = trimLeer(req.formWert("betreff"));
  std::string text = req.formWert("text");  // the body goes out exactly as typed

  // A blank subject or body still goes out; only the recipient is required.
  if (an.empty()) {
    htmlAntwort(res, "<div class=\"hinweis fehler\">Empfänger fehlt.</div>");
    return;
  }
  if (auto r = sendeEmail(an, betreff, text); !r) {
    logZeile("email senden: " + r.error().meldung);
    htmlAntwort(res, "<div class=\"hinweis fehler\">Fehler: " + htmlEscape(r.error().meldung) + "</div>");
    return;
  }
  htmlAntwort(res, "<div class=\"hinweis ok\">E-Mail an " + htmlEscape(an) + " gesendet ✓</div>");
}

}  // namespace orvana
