/*
 * Drives client-side SMTP over an smtp::Verbindung to hand one prepared message to one recipient.
 * sendeEmailMit builds the message with smtpNachricht, picks the mode from the port and calls
 * sendeStandard or sendeImplizitTLS. Both drive a Dialog, which writes each command, reads the
 * reply (possibly several lines) within the reply limit and checks its code. Dialog keeps the EHLO
 * keywords, whether EHLO or HELO succeeded, and a flag set on any transport or parse failure; that
 * flag stops the HELO fallback and quitWennMoeglich's QUIT. The connect and reply limits are
 * process-wide atomics read at each use.
 */
#include "mail/smtp_client.hpp"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <map>
#include <openssl/evp.h>
#include <optional>
#include <vector>

#include "mail/smtp_verbindung.hpp"

namespace orvana {

namespace {

using smtp::Uhr;
using std::chrono::milliseconds;

// Read with load() at every connect, write and reply, so smtpZeitlimitsSetzen affects the next
// step even while another thread is sending; a step already running keeps the deadline it
// computed.
std::atomic<long long> gVerbindenMs{15000};
std::atomic<long long> gAntwortMs{60000};

milliseconds verbindenLimit() { return milliseconds(gVerbindenMs.load()); }
milliseconds antwortLimit() { return milliseconds(gAntwortMs.load()); }

constexpr const char* kZeilenFehler = "smtp: A line must not contain CR or LF";
// Sent as the argument of both EHLO and HELO.
constexpr const char* kClientName = "localhost";

// Used on every text that is placed inside a single command or header line, so it can't end that
// line and start another.
bool ohneZeilenende(std::string_view s) { return s.find_first_of("\r\n") == std::string_view::npos; }

// The password may leave the process unencrypted only towards these names.
bool istLoopbackName(std::string_view host) {
  return host == "localhost" || host == "127.0.0.1" || host == "::1";
}

std::string base64(std::string_view daten) {
  // Four output bytes for each started group of three input bytes, plus the NUL that
  // EVP_EncodeBlock writes; 5 input bytes give 4*((5+2)/3)+1 = 9.
  std::vector<unsigned char> aus(4 * ((daten.size() + 2) / 3) + 1);
  int n = EVP_EncodeBlock(aus.data(), reinterpret_cast<const unsigned char*>(daten.data()),
                          static_cast<int>(daten.size()));
  // n leaves out the NUL, so the string holds only the encoded characters.
  return std::string(reinterpret_cast<char*>(aus.data()), static_cast<size_t>(n));
}

std::string dreiStellen(int code) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%03d", code);
  return buf;
}

// Transparency for DATA: a line starting with a dot gets a second one, a line feed
// without CR before it goes out as CR LF, and the closing "." line follows.
std::string punktKodiert(std::string_view msg) {
  std::string aus;
  aus.reserve(msg.size() + msg.size() / 32 + 8);
  // Zeilenanfang holds at the start of the message and after each LF; NachCR remembers a CR so
  // that the LF following it does not get a second CR.
  enum { Zeilenanfang, Daten, NachCR } z = Zeilenanfang;
  for (char c : msg) {
    // Example: "a\n.\nb" becomes "a\r\n..\r\nb\r\n.\r\n", so a lone dot in the text can't be taken
    // as the end of the data.
    if (z == Zeilenanfang && c == '.') aus += '.';
    if (c == '\n') {
      if (z != NachCR) aus += '\r';
      aus += '\n';
      z = Zeilenanfang;
      continue;
    }
    aus += c;
    z = c == '\r' ? NachCR : Daten;
  }
  // Closes an unfinished last line so the terminating dot starts a line of its own. A text ending
  // in LF gets nothing extra, and an empty message yields just "\r\n.\r\n".
  if (z == NachCR) aus += '\n';
  else if (z == Daten || aus.empty()) aus += "\r\n";
  aus += ".\r\n";
  return aus;
}

struct Antwort {
  int code = 0;
  std::string text;
};

// One reply line: "ddd text", "ddd-text" (more lines follow) or a bare "ddd".
struct Codezeile {
  int code = 0;
  bool weiter = false;
  std::string text;
  std::optional<std::string> protokollFehler;
};

Codezeile codezeileLesen(const std::string& zeile) {
  Codezeile c;
  // "250 OK" gives code 250 and text "OK"; "250-SIZE 10" also sets weiter; a bare "250" has an
  // empty text; "25" and "2500" are refused.
  if (zeile.size() < 3 || (zeile.size() > 3 && zeile[3] != ' ' && zeile[3] != '-')) {
    c.protokollFehler = "short response: " + zeile;
    return c;
  }
  for (int i = 0; i < 3; ++i) {
    if (zeile[i] < '0' || zeile[i] > '9') {
      c.protokollFehler = "invalid response code: " + zeile;
      return c;
    }
    c.code = c.code * 10 + (zeile[i] - '0');
  }
  if (c.code < 100) {
    c.protokollFehler = "invalid response code: " + zeile;
    return c;
  }
  c.weiter = zeile.size() > 3 && zeile[3] == '-';
  if (zeile.size() > 4) c.text = zeile.substr(4);
  return c;
}

// expect 0: any code; 1..9: that class; 10..99: those two digits; 100..999: exactly.
bool codePasst(int code, int erwartet) {
  // With 25 (as RCPT passes), code/10 must be 25, so 250 through 259 pass. Zero, negative values
  // and values of 1000 or more accept every code.
  if (erwartet >= 1 && erwartet < 10) return code / 100 == erwartet;
  if (erwartet >= 10 && erwartet < 100) return code / 10 == erwartet;
  if (erwartet >= 100 && erwartet < 1000) return code == erwartet;
  return true;
}

class Dialog {
 public:
  Dialog(smtp::Verbindung v, std::string serverName) : v_(std::move(v)), serverName_(std::move(serverName)) {}

  // One deadline covers all lines of the reply. Transport and parse failures mark the dialogue as
  // out of step. A wrong code is an ordinary failure whose text is the three-digit code followed
  // by the server's text.
  Wert<Antwort> antwortLesen(int erwartet) {
    constexpr size_t maxAntwort = 1024 * 1024;
    auto frist = Uhr::now() + antwortLimit();
    auto z = v_.zeileLesen(frist);
    if (!z) return gestoert(z.error());
    Codezeile erste = codezeileLesen(*z);
    if (erste.protokollFehler) return gestoert(Fehler{*erste.protokollFehler});
    Antwort a{erste.code, erste.text};
    bool weiter = erste.weiter;
    while (weiter) {
      z = v_.zeileLesen(frist);
      if (!z) return gestoert(z.error());
      Codezeile c = codezeileLesen(*z);
      // A continuation line that doesn't parse, or that carries another code, is kept whole in the
      // text, and the reply is assumed to go on.
      if (c.protokollFehler || c.code != a.code) {
        a.text += "\n" + *z;
        weiter = true;
      } else {
        a.text += "\n" + c.text;
        weiter = c.weiter;
      }
      // This limit covers the whole reply; zeileLesen only limits a single line.
      if (a.text.size() > maxAntwort) return gestoert(Fehler{"smtp: reply too long"});
    }
    if (!codePasst(a.code, erwartet)) return fehler(dreiStellen(a.code) + " " + a.text);
    return a;
  }

  Wert<Antwort> befehl(int erwartet, const std::string& zeile) {
    auto w = v_.schreiben(zeile + "\r\n", antwortLimit());
    if (!w) return gestoert(w.error());
    return antwortLesen(erwartet);
  }

  Ergebnis ehlo() {
    auto a = befehl(250, std::string("EHLO ") + kClientName);
    if (!a) return std::unexpected(a.error());
    ext_.clear();
    // The first reply line is the server's greeting, so keywords start at index 1. Lines "srv",
    // "AUTH PLAIN LOGIN" and "STARTTLS" store AUTH -> "PLAIN LOGIN" and STARTTLS -> "".
    auto zeilen = teilen(a->text);
    for (size_t i = 1; i < zeilen.size(); ++i) {
      auto leer = zeilen[i].find(' ');
      std::string wort = zeilen[i].substr(0, leer);
      for (char& ch : wort) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      ext_[wort] = leer == std::string::npos ? "" : zeilen[i].substr(leer + 1);
    }
    ehloOk_ = true;
    return {};
  }

  // EHLO once; a server that rejects it gets HELO and offers no extensions.
  Ergebnis hallo() {
    // Runs at most once per dialogue; later calls from anmelden, mail or quit get the remembered
    // outcome.
    if (!hallo_) {
      hallo_ = true;
      auto e = ehlo();
      if (!e) {
        // After a transport failure HELO is not tried; the EHLO error is kept for all later calls.
        if (gestoert_) {
          halloFehler_ = e.error();
        } else {
          // HELO brings no keywords, so erweiterung answers false for every word from here on.
          ehloOk_ = false;
          ext_.clear();
          auto h = befehl(250, std::string("HELO ") + kClientName);
          if (!h) halloFehler_ = h.error();
        }
      }
    }
    if (halloFehler_) return std::unexpected(*halloFehler_);
    return {};
  }

  bool ehloOk() const { return ehloOk_; }
  // Keywords are stored in upper case, so callers must ask in upper case.
  bool erweiterung(const std::string& wort) const { return ehloOk_ && ext_.count(wort) > 0; }

  Ergebnis starttls() {
    auto a = befehl(220, "STARTTLS");
    if (!a) return std::unexpected(a.error());
    // Bytes that arrived before the handshake are not protected by it.
    v_.pufferVerwerfen();
    auto t = v_.tlsStarten(serverName_, Uhr::now() + antwortLimit());
    if (!t) {
      // After a failed handshake the stream is in no known state, so it counts as a transport
      // failure.
      gestoert_ = true;
      return t;
    }
    // Asks again over TLS; ehlo clears the keywords offered before the handshake.
    return ehlo();
  }

  Ergebnis anmelden(const PlainAuth& auth) {
    auto h = hallo();
    if (!h) return h;
    // Runs after hallo. The password is encoded only when TLS is up or the connected name is a
    // loopback name.
    if (!v_.istTLS() && !istLoopbackName(serverName_)) return fehler("unencrypted connection");
    // serverName_ is the name that was connected to (brackets removed); credentials meant for
    // another host are not sent.
    if (serverName_ != auth.host) return fehler("wrong host name");
    // PLAIN layout: identity, NUL, user, NUL, password; with the empty identity this is
    // "\0user\0pass" before base64.
    std::string roh = auth.identitaet + '\0' + auth.benutzer + '\0' + auth.passwort;
    // Any code is accepted here so that 235 and 334 can be told apart below.
    auto a = befehl(0, "AUTH PLAIN " + base64(roh));
    if (!a) return std::unexpected(a.error());
    if (a->code == 235) return {};
    if (a->code == 334) {
      // PLAIN sends everything at once; a challenge is not part of it. Cancel the exchange.
      (void)befehl(501, "*");
      return fehler("unexpected server challenge");
    }
    return fehler(dreiStellen(a->code) + " " + a->text);
  }

  Ergebnis mail(const std::string& von) {
    if (!ohneZeilenende(von)) return fehler(kZeilenFehler);
    auto h = hallo();
    if (!h) return h;
    std::string zeile = "MAIL FROM:<" + von + ">";
    // Each parameter is added only when EHLO offered it.
    if (erweiterung("8BITMIME")) zeile += " BODY=8BITMIME";
    if (erweiterung("SMTPUTF8")) zeile += " SMTPUTF8";
    auto a = befehl(250, zeile);
    if (!a) return std::unexpected(a.error());
    return {};
  }

  Ergebnis rcpt(const std::string& an) {
    if (!ohneZeilenende(an)) return fehler(kZeilenFehler);
    auto a = befehl(25, "RCPT TO:<" + an + ">");
    if (!a) return std::unexpected(a.error());
    return {};
  }

  Ergebnis daten(const std::string& msg) {
    auto a = befehl(354, "DATA");
    if (!a) return std::unexpected(a.error());
    // A failed write may leave part of the message on the wire, so the dialogue is out of step.
    auto w = v_.schreiben(punktKodiert(msg), antwortLimit());
    if (!w) {
      gestoert_ = true;
      return w;
    }
    auto e = antwortLesen(250);
    if (!e) return std::unexpected(e.error());
    return {};
  }

  Ergebnis quit() {
    auto h = hallo();
    if (!h) return h;
    auto a = befehl(221, "QUIT");
    if (!a) return std::unexpected(a.error());
    return {};
  }

  // QUIT only makes sense while the dialogue is in step; after a broken or silent
  // connection it would just wait out another time limit.
  void quitWennMoeglich() {
    if (!gestoert_) (void)befehl(221, "QUIT");
  }

 private:
  std::unexpected<Fehler> gestoert(Fehler f) {
    gestoert_ = true;
    return std::unexpected<Fehler>(std::move(f));
  }

  // Splits on LF only: "a\nb" gives {"a","b"}, and an empty text gives one empty part.
  static std::vector<std::string> teilen(const std::string& s) {
    std::vector<std::string> teile;
    size_t ab = 0;
    for (;;) {
      auto pos = s.find('\n', ab);
      teile.push_back(s.substr(ab, pos == std::string::npos ? std::string::npos : pos - ab));
      if (pos == std::string::npos) return teile;
      ab = pos + 1;
    }
  }

  smtp::Verbindung v_;
  std::string serverName_;
  bool hallo_ = false;
  bool ehloOk_ = false;
  bool gestoert_ = false;  // a transport failure: the connection is out of step
  std::optional<Fehler> halloFehler_;
  std::map<std::string, std::string> ext_;  // EHLO keywords in upper case -> parameters
};

}  // namespace

void smtpZeitlimitsSetzen(const SmtpZeitlimits& limits) {
  gVerbindenMs.store(limits.verbinden.count());
  gAntwortMs.store(limits.antwort.count());
}

SmtpZeitlimits smtpZeitlimits() { return SmtpZeitlimits{verbindenLimit(), antwortLimit()}; }

SmtpModus smtpModusFuerPort(std::string_view port) {
  return port == "465" ? SmtpModus::ImplizitTLS : SmtpModus::Standard;
}

std::string smtpNachricht(std::string_view von, std::string_view an, std::string_view betreff,
                          std::string_view text) {
  std::string m;
  m.reserve(text.size() + von.size() + an.size() + betreff.size() + 96);
  m.append("From: ").append(von).append("\r\n");
  m.append("To: ").append(an).append("\r\n");
  m.append("Subject: ").append(betreff).append("\r\n");
  m.append("MIME-Version: 1.0\r\n");
  m.append("Content-Type: text/plain; charset=UTF-8\r\n");
  m.append("\r\n");
  m.append(text).append("\r\n");
  return m;
}

Ergebnis sendeStandard(const std::string& addr, const PlainAuth& auth, const std::string& von,
                       const std::string& an, const std::string& msg) {
  if (!ohneZeilenende(von) || !ohneZeilenende(an)) return fehler(kZeilenFehler);
  std::string host, port;
  // host is used for the certificate check and for anmelden's host comparison. The return value is
  // not used; waehlen reports a missing port itself.
  smtp::adresseTeilen(addr, host, port);
  auto v = smtp::Verbindung::waehlen(addr, verbindenLimit());
  if (!v) return std::unexpected(v.error());
  Dialog d(std::move(*v), host);  // closes the connection on every way out

  if (auto g = d.antwortLesen(220); !g) return std::unexpected(g.error());
  if (auto h = d.hallo(); !h) return h;
  // STARTTLS is used whenever it is offered; if it fails the send ends rather than going on in
  // plain text.
  if (d.erweiterung("STARTTLS")) {
    if (auto s = d.starttls(); !s) return s;
  }
  // After a HELO fallback no keywords are known, so no AUTH is sent and MAIL follows directly.
  // After EHLO, AUTH must be offered.
  if (d.ehloOk()) {
    if (!d.erweiterung("AUTH")) return fehler("smtp: server doesn't support AUTH");
    if (auto a = d.anmelden(auth); !a) return a;
  }
  if (auto m = d.mail(von); !m) return m;
  if (auto r = d.rcpt(an); !r) return r;
  if (auto dd = d.daten(msg); !dd) return dd;
  return d.quit();  // counts: a refused QUIT is reported
}

Ergebnis sendeImplizitTLS(const std::string& host, const std::string& addr, const PlainAuth& auth,
                          const std::string& von, const std::string& an, const std::string& msg) {
  auto v = smtp::Verbindung::waehlen(addr, verbindenLimit());
  if (!v) return std::unexpected(v.error());
  // The handshake completes before the greeting is read, so the greeting already arrives
  // encrypted.
  if (auto t = v->tlsStarten(host, Uhr::now() + antwortLimit()); !t) return t;
  Dialog d(std::move(*v), host);  // closes the connection on every way out
  if (auto g = d.antwortLesen(220); !g) return std::unexpected(g.error());

  // Keeps the first failing step's result, so QUIT is still tried after any of these steps.
  Ergebnis ergebnis = [&]() -> Ergebnis {
    // anmelden calls hallo first, so EHLO (or HELO) is sent here; AUTH follows whether or not EHLO
    // offered it.
    if (auto a = d.anmelden(auth); !a) return a;
    if (auto m = d.mail(von); !m) return m;
    if (auto r = d.rcpt(an); !r) return r;
    return d.daten(msg);
  }();
  d.quitWennMoeglich();  // outcome ignored: a message accepted by DATA counts as sent
  return ergebnis;
}

Ergebnis sendeEmailMit(const SMTPKonfig& k, const std::string& an, const std::string& betreff,
                       const std::string& text) {
  if (k.Host.empty()) return fehler("SMTP nicht konfiguriert (Admin → Einstellungen)");
  // With From empty, the account name is both the envelope sender and the From header.
  const std::string& von = k.From.empty() ? k.User : k.From;
  if (!ohneZeilenende(betreff)) return fehler(kZeilenFehler);
  std::string msg = smtpNachricht(von, an, betreff, text);
  std::string addr = k.Host + ":" + k.Port;
  // The empty first field is the authorisation identity; the configured host is what anmelden
  // compares with the connected name.
  PlainAuth auth{"", k.User, k.Pass, k.Host};
  if (smtpModusFuerPort(k.Port) == SmtpModus::ImplizitTLS) return sendeImplizitTLS(k.Host, addr, auth, von, an, msg);
  return sendeStandard(addr, auth, von, an, msg);
}

}  // namespace orvana
