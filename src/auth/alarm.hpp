#pragma once
// The alarm mail to the administrator after repeated failed sign-ins.
#include <string>

namespace orvana {

// The failure count at which the alarm goes out, once per run of failures.
inline constexpr int ALARM_SCHWELLE = 5;

// Sends the alarm through the stored SMTP account; nothing when the host or the
// administrator address is not set. Logs a failure, never retries.
void alarmAdmin(const std::string& schluessel, const std::string& kennung);

// Runs alarmAdmin on a thread of its own that nobody waits for.
void alarmAdminStarten(const std::string& schluessel, const std::string& kennung);

}  // namespace orvana
