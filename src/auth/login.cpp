/*
 * Handles the sign-in form, sign-out and the session cookie. LoginAuth checks the client's backoff
 * lock first and then looks up the account. A failure is counted and logged, and at exactly the
 * alarm threshold it starts the admin mail. On success it clears the backoff, stores a new session
 * under authMu and sets the cookie. htmx requests get errors as an HTML fragment and all others
 * get the full login page.
 */
#include "auth/login.hpp"

#include <mutex>

#include "auth/alarm.hpp"
#include "auth/backoff.hpp"
#include "auth/client_ip.hpp"
#include "auth/passwort.hpp"
#include "auth/sitzung.hpp"
#include "core/antwort.hpp"
#include "core/config.hpp"
#include "core/log.hpp"
#include "core/service_name.hpp"
#include "core/text.hpp"
#include "core/vorlagen.hpp"
#include "storage/datenbank.hpp"

namespace orvana {

std::string sessionCookie(const std::string& id, bool secure) {
  // Max-Age is SITZUNGS_DAUER in seconds, the same span as the server-side expiry stored with the
  // session.
  std::string c = std::string(SESSION_COOKIE) + "=" + id + "; Path=/; Max-Age=" +
                  std::to_string(std::chrono::duration_cast<std::chrono::seconds>(SITZUNGS_DAUER).count()) +
                  "; HttpOnly";
  if (secure) c += "; Secure";
  return c + "; SameSite=Lax";
}

// Same name and Path with Max-Age=0, so the browser drops the existing cookie.
std::string sessionCookieLoeschen() { return std::string(SESSION_COOKIE) + "=; Path=/; Max-Age=0"; }

void renderLogin(Response& res, const std::string& fehlerText) {
  Daten d;
  d.set("Service", ServiceName());
  if (!fehlerText.empty()) d.set("Fehler", fehlerText);  // a section over "" would still show
  d.set("Stil", rendern("reset/stil", Daten{}));  // the look all sign-in pages share
  seiteRendern(res, "login", d);
}

void loginFehler(Response& res, bool htmx, const std::string& meldung) {
  if (htmx) {
    // The message is escaped because it is inserted into HTML directly.
    htmlAntwort(res, "<div class=\"fehler\">" + htmlEscape(meldung) + "</div>");
    return;
  }
  renderLogin(res, meldung);
}

void LoginSeite(Request& req, Response& res) {
  // Mode "authentik" has no local form, so the page sends the visitor to the board.
  if (Cfg.AuthModus == "authentik") {
    umleiten(req, res, "/", 303);
    return;
  }
  renderLogin(res, "");
}

void LoginAuth(Request& req, Response& res) {
  const bool htmx = istHtmx(req);
  const std::string schluessel = clientIP(req);

  // A locked client gets no account lookup or password check, and the attempt neither counts as a
  // failure nor extends the lock.
  if (auto b = backoffPruefen(schluessel); b.gesperrt) {
    loginFehler(res, htmx,
                "Zu viele Fehlversuche – bitte " + std::to_string(b.restSekunden) + " Sekunden warten.");
    return;
  }

  const std::string kennung = trimLeer(req.formWert("benutzer"));
  const std::string passwort = req.formWert("passwort");

  auto konto = BenutzerFuerLogin(kennung);
  // A database error is not counted against the client's backoff.
  if (!konto) {
    logZeile("benutzer holen: " + konto.error().meldung);
    loginFehler(res, htmx, "Interner Fehler.");
    return;
  }

  // No hash comparison for an unknown account.
  if (!konto->gefunden || !passwortPruefen(konto->hash, passwort)) {
    int n = backoffFehler(schluessel);
    logZeile("🚫 Login fehlgeschlagen kennung=" + goQuote(kennung) + " ip=" + schluessel + " (Fehlversuch " +
             std::to_string(n) + ")");
    // An equality test, not "at least", so one run of failures sends one alarm, at the fifth
    // failure; only a success restarts the count.
    if (n == ALARM_SCHWELLE) alarmAdminStarten(schluessel, kennung);
    loginFehler(res, htmx, "Falscher Benutzer oder Passwort.");
    return;
  }

  backoffReset(schluessel);
  std::string id = neueID();
  // Read before taking the lock: authMu is never held across database work.
  bool pwAendern = PwAendernHolen(konto->name);
  {
    std::lock_guard lock(authMu);
    // The session's expiry matches the cookie's Max-Age; the pending password change flag read
    // above makes the gate hold the user on "/passwort-aendern".
    sitzungen[id] = sitzung{konto->name, konto->rolle, Uhr::now() + SITZUNGS_DAUER, Uhr::time_point{}, pwAendern};
  }

  // Secure only adds a restriction, so the header is honoured from any peer: a forged
  // "https" can only keep the forger's own cookie off plain HTTP.
  res.addHeader("Set-Cookie", sessionCookie(id, req.header("X-Forwarded-Proto") == "https"));
  if (htmx) {
    // htmx gets status 200 with HX-Redirect and navigates to the board itself.
    res.setHeader("HX-Redirect", "/");
    res.status(200);
    return;
  }
  umleiten(req, res, "/", 303);
}

void Logout(Request& req, Response& res) {
  // The server-side session goes only when the cookie is present; the clearing cookie is sent
  // either way.
  if (auto id = req.cookie(SESSION_COOKIE)) {
    std::lock_guard lock(authMu);
    sitzungen.erase(*id);
  }
  res.addHeader("Set-Cookie", sessionCookieLoeschen());
  if (istHtmx(req)) {
    res.setHeader("HX-Redirect", "/login");
    res.status(200);
    return;
  }
  umleiten(req, res, "/login", 303);
}

}  // namespace orvana
