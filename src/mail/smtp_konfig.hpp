#pragma once
// The SMTP account stored on the settings page, and the portal's one way to send mail.
#include <string>

#include "core/fehler.hpp"

namespace orvana {

// Assembled from the settings table for every use; never cached, so a change on the
// settings page takes effect with the next message.
struct SMTPKonfig {
  std::string Host;       // smtpHost; empty: no mail can be sent
  std::string Port;       // smtpPort; "587" when empty, exactly "465" selects implicit TLS
  std::string User;       // smtpUser; also the sender when From is empty
  std::string Pass;       // smtpPass, as stored
  std::string From;       // smtpFrom
  std::string AdminMail;  // adminMail: recipient of the failed-login alarm
};

// Reads smtpPort, smtpHost, smtpUser, smtpPass, smtpFrom and adminMail (in this order)
// with EinstellungHolen. Never fails: a missing key or failed read is the empty text.
SMTPKonfig smtpKonfig();

// Sends one plain-text message to one recipient through the stored account. Returns
// once the dialogue with the server has ended; the error text is the failing step's
// own (including the server's reply code and text). Neither logs nor retries.
Ergebnis sendeEmail(const std::string& an, const std::string& betreff, const std::string& text);

}  // namespace orvana
