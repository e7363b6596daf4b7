#pragma once
// The SMTP dialogue: message layout, the two transport modes and their time limits.
// sendeEmail (smtp_konfig.hpp) reads the account and calls sendeEmailMit.
#include <chrono>
#include <string>
#include <string_view>

#include "core/fehler.hpp"
#include "mail/smtp_konfig.hpp"

namespace orvana {

// PLAIN credentials. host is the server name the credentials are meant for; they are
// only released to that server, and only over TLS or to a loopback name.
struct PlainAuth {
  std::string identitaet;  // authorisation identity (empty)
  std::string benutzer;
  std::string passwort;
  std::string host;
};

// Connect within verbinden; every reply (and the TLS handshake) within antwort; a write
// fails after antwort without progress. Process-wide; tests shorten them.
struct SmtpZeitlimits {
  std::chrono::milliseconds verbinden{15000};
  std::chrono::milliseconds antwort{60000};
};
void smtpZeitlimitsSetzen(const SmtpZeitlimits& limits);
SmtpZeitlimits smtpZeitlimits();

enum class SmtpModus { Standard, ImplizitTLS };
// Exactly "465" means implicit TLS; every other text (also "0465") the standard mode.
SmtpModus smtpModusFuerPort(std::string_view port);

// The message bytes: From, To, Subject, MIME-Version, Content-Type, empty line, body,
// CR LF. Nothing is encoded or wrapped.
std::string smtpNachricht(std::string_view von, std::string_view an, std::string_view betreff,
                          std::string_view text);

// sendeEmail with an explicit account: refusals, message, mode choice and dialogue.
Ergebnis sendeEmailMit(const SMTPKonfig& k, const std::string& an, const std::string& betreff,
                       const std::string& text);

// Standard submission: greeting, EHLO (HELO fallback), STARTTLS when offered, AUTH PLAIN,
// MAIL, RCPT, DATA, QUIT (whose failure counts). addr is "host:port".
Ergebnis sendeStandard(const std::string& addr, const PlainAuth& auth, const std::string& von,
                       const std::string& an, const std::string& msg);

// Implicit TLS: TLS at once (certificate checked against host), greeting, EHLO, AUTH
// PLAIN whether or not offered, MAIL, RCPT, DATA; QUIT's outcome is ignored.
Ergebnis sendeImplizitTLS(const std::string& host, const std::string& addr, const PlainAuth& auth,
                          const std::string& von, const std::string& an, const std::string& msg);

}  // namespace orvana
