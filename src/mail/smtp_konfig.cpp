/*
 * Builds the SMTP account from the stored settings on every call, using port 587 when none is
 * stored, and passes each message with that account to sendeEmailMit.
 */
#include "mail/smtp_konfig.hpp"

#include "mail/smtp_client.hpp"
#include "storage/datenbank.hpp"

namespace orvana {

SMTPKonfig smtpKonfig() {
  SMTPKonfig k;
  k.Port = EinstellungHolen("smtpPort");
  k.Host = EinstellungHolen("smtpHost");
  k.User = EinstellungHolen("smtpUser");
  k.Pass = EinstellungHolen("smtpPass");
  k.From = EinstellungHolen("smtpFrom");
  k.AdminMail = EinstellungHolen("adminMail");
  if (k.Port.empty()) k.Port = "587";
  return k;
}

Ergebnis sendeEmail(const std::string& an, const std::string& betreff, const std::string& text) {
  return sendeEmailMit(smtpKonfig(), an, betreff, text);
}

}  // namespace orvana
