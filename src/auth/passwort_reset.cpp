/*
 * Handles password reset by e-mail. PasswortVergessen makes a token with neueID, stores its
 * SHA-256 digest through resetAnlegen and mails a link to the address stored with the account;
 * whatever happens, it answers with the same message. PasswortNeu checks the token through
 * resetHolen on GET and POST, stores the new hash and then deletes the digest, so a link works
 * once. The plain token lives only in the mail and the form.
 */
#include "auth/passwort_reset.hpp"

#include <openssl/evp.h>

#include <ctime>

#include "auth/passwort.hpp"
#include "auth/passwort_aendern.hpp"
#include "auth/sitzung.hpp"
#include "core/antwort.hpp"
#include "core/config.hpp"
#include "core/log.hpp"
#include "core/proxy.hpp"
#include "core/service_name.hpp"
#include "core/text.hpp"
#include "core/vorlagen.hpp"
#include "mail/smtp_konfig.hpp"
#include "storage/datenbank.hpp"

namespace orvana {

namespace {

// One text for every outcome, so the page shows neither whether an account exists nor whether a
// mail went out.
constexpr const char* NEUTRAL =
    "Falls ein Konto mit dieser E-Mail existiert, wurde ein Link zum Zurücksetzen verschickt.";

int64_t jetztSekunden() { return static_cast<int64_t>(std::time(nullptr)); }

Daten mitStil() {
  Daten d;
  d.set("Service", ServiceName());
  d.set("Stil", rendern("reset/stil", Daten{}));
  return d;
}

}  // namespace

std::string tokenDigest(const std::string& token) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  // A failed digest gives "", which resetHolen treats as an invalid token.
  if (EVP_Digest(token.data(), token.size(), md, &n, EVP_sha256(), nullptr) != 1) return "";
  static const char* hex = "0123456789abcdef";
  std::string aus;
  aus.reserve(2 * n);
  for (unsigned int i = 0; i < n; ++i) {
    // High nibble first: byte 0xa5 becomes "a5", and the 32 SHA-256 bytes become 64 characters.
    aus.push_back(hex[md[i] >> 4]);
    aus.push_back(hex[md[i] & 15]);
  }
  return aus;
}

void resetAnlegen(const std::string& token, const std::string& benutzer) {
  int64_t jetzt = jetztSekunden();
  // Expired rows are removed before each new one is stored, so unused tokens do not pile up.
  ResetAufraeumen(jetzt);
  // A failed store is not reported: the mail still goes out and its link reads as invalid.
  (void)ResetSetzen(tokenDigest(token), benutzer, jetzt + RESET_GUELTIGKEIT_SEKUNDEN);
}

ResetPruefung resetHolen(const std::string& token) {
  if (token.empty()) return {};
  std::string digest = tokenDigest(token);
  if (digest.empty()) return {};
  ResetTreffer t = ResetHolen(digest);
  // Valid up to and including the end second: with ablauf 1000 the token holds at 1000 and fails
  // at 1001. Any other outcome deletes the digest's row.
  if (t.gefunden && resetGueltig(t.ablauf, jetztSekunden())) return {t.benutzer, true};
  ResetLoeschen(digest);
  return {};
}

std::string linkBasis(bool vertraut, const std::string& forwardedProto, const std::string& forwardedHost,
                      const std::string& host) {
  // Only the exact value "https" counts; "HTTPS", an empty header or any other value gives http.
  std::string schema = forwardedProto == "https" ? "https" : "http";
  std::string h = host;
  if (vertraut) {
    // A chain of proxies lists hosts comma-separated; the first is the client's.
    std::string fh = trimLeer(teile(forwardedHost, ',')[0]);
    // Without a trusted peer, or with an empty first entry, the request's own Host stays.
    if (!fh.empty()) h = fh;
  }
  return schema + "://" + h;
}

std::string basisURL(const Request& req) {
  if (!Cfg.BasisURL.empty()) {
    std::string b = Cfg.BasisURL;
    while (b.ends_with('/')) b.pop_back();
    return b;
  }
  return linkBasis(vomVertrautenProxy(req), req.header("X-Forwarded-Proto"), req.header("X-Forwarded-Host"),
                   req.host());
}

void renderVergessen(Response& res, const std::string& meldung) {
  Daten d = mitStil();
  if (!meldung.empty()) d.set("Meldung", meldung);  // sections treat only missing keys as empty
  seiteRendern(res, "reset/vergessen", d);
}

void renderNeu(Response& res, const std::string& token, bool gueltig, const std::string& fehlerText) {
  Daten d = mitStil();
  d.set("Token", token);
  d.set("Gueltig", gueltig);
  if (!fehlerText.empty()) d.set("Fehler", fehlerText);
  seiteRendern(res, "reset/neu", d);
}

void PasswortVergessen(Request& req, Response& res) {
  if (req.methode() != "POST") {
    renderVergessen(res, "");
    return;
  }
  const std::string eingabe = trimLeer(req.formWert("email"));
  // An empty input skips the lookup. The not-found result then takes the same path as an unknown
  // account.
  auto konto = eingabe.empty() ? Wert<KontoTreffer>(KontoTreffer{}) : BenutzerFuerLogin(eingabe);
  // A failed lookup also ends in the neutral page.
  if (konto && konto->gefunden) {
    // The link goes only to the address stored with the account, never to whatever was
    // typed: a name that happens to be someone else's mailbox must not receive it.
    const std::string an = EmailHolen(konto->name);
    if (an.empty()) {
      logZeile("reset-mail: keine E-Mail-Adresse für " + goQuote(konto->name) + " hinterlegt");
    } else {
      const std::string token = neueID();
      resetAnlegen(token, konto->name);
      const std::string service = ServiceName();
      const std::string link = basisURL(req) + "/passwort-neu?token=" + token;
      const std::string text = "Hallo " + konto->name + ",\n\nzum Zurücksetzen deines Passworts bei " + service +
                               " öffne diesen Link (1 Stunde gültig):\n\n" + link +
                               "\n\nWenn du das nicht angefordert hast, ignoriere diese E-Mail.\n";
      // A send failure is only logged. The stored token stays, and the user still sees the neutral
      // message.
      if (auto r = sendeEmail(an, service + ": Passwort zurücksetzen", text); !r)
        logZeile("reset-mail: " + r.error().meldung);
    }
  }
  renderVergessen(res, NEUTRAL);
}

void PasswortNeu(Request& req, Response& res) {
  if (req.methode() != "POST") {
    const std::string token = req.queryWert("token");
    // The check on GET decides whether the form is offered. It also deletes an expired token's
    // row.
    renderNeu(res, token, resetHolen(token).gueltig, "");
    return;
  }
  const std::string token = req.formWert("token");
  const std::string passwort = req.formWert("passwort");
  ResetPruefung p = resetHolen(token);
  if (!p.gueltig) {
    // The token is sent back so the form can be submitted again.
    renderNeu(res, token, false, "Link ungültig oder abgelaufen.");
    return;
  }
  // The token is checked before the length, so an invalid link is reported first.
  if (passwortZuKurz(passwort)) {
    renderNeu(res, token, true, "Passwort zu kurz (mindestens 6 Zeichen).");
    return;
  }
  auto hash = passwortHashen(passwort);
  if (!hash || !PasswortSetzen(p.benutzer, *hash)) {
    textFehler(res, 500, "interner Fehler");
    return;
  }
  // Deleted only after the new hash is stored, so a failed store leaves the link usable for
  // another try.
  ResetLoeschen(tokenDigest(token));
  umleiten(req, res, "/login", 303);
}

}  // namespace orvana
