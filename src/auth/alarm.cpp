/*
 * Builds the login alarm mail from the client key and the attempted name and sends it on a
 * detached thread, so the failing sign-in never waits for SMTP.
 */
#include "auth/alarm.hpp"

#include <exception>
#include <thread>

#include "core/log.hpp"
#include "core/service_name.hpp"
#include "mail/smtp_konfig.hpp"

namespace orvana {

void alarmAdmin(const std::string& schluessel, const std::string& kennung) {
  SMTPKonfig k = smtpKonfig();
  if (k.AdminMail.empty() || k.Host.empty()) return;
  std::string betreff = ServiceName() + ": Login-Alarm";
  std::string text = "Mehrere fehlgeschlagene Login-Versuche.\n\nIP: " + schluessel +
                     "\nVersuchter Benutzer: " + kennung + "\nSchwelle: " + std::to_string(ALARM_SCHWELLE) +
                     " Fehlversuche.\n";
  // A send failure is only logged; there is no retry.
  if (auto r = sendeEmail(k.AdminMail, betreff, text); !r) logZeile("admin-alarm mail: " + r.error().meldung);
}

void alarmAdminStarten(const std::string& schluessel, const std::string& kennung) {
  try {
    // The lambda captures both strings by value, so the thread keeps its own copies after the
    // caller returns.
    std::thread([schluessel, kennung] {
      try {
        alarmAdmin(schluessel, kennung);
      } catch (const std::exception& e) {
        logZeile(std::string("admin-alarm mail: ") + e.what());
      }
    }).detach();
  } catch (const std::exception& e) {
    // No thread to be had: the sign-in answer must not suffer for it.
    logZeile(std::string("admin-alarm mail: ") + e.what());
  }
}

}  // namespace orvana
