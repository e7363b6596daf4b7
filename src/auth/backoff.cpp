/*
 * Keeps the per-client failure table behind authMu. backoffFehler raises the count and sets a new
 * lock end, backoffPruefen reports whether that end still lies ahead, and backoffReset drops the
 * entry.
 */
#include "auth/backoff.hpp"

#include <algorithm>
#include <mutex>

namespace orvana {

std::unordered_map<std::string, backoff> backoffs;

std::chrono::seconds sperrDauer(int alteZahl) {
  constexpr std::chrono::seconds stunde{3600};
  int schritte = std::clamp(alteZahl, 0, 12);
  // Count before the failure 0 gives 15 s, 1 gives 30 s, 3 gives 120 s, 8 gives 3840 s, which is
  // capped to 3600 s.
  std::chrono::seconds d{int64_t{15} << schritte};
  if (d <= std::chrono::seconds::zero() || d > stunde) return stunde;
  return d;
}

int64_t restSekunden(Uhr::time_point jetzt, Uhr::time_point sperreBis) {
  // With 29.4 s left this truncates to 29 and returns 30.
  return std::chrono::duration_cast<std::chrono::seconds>(sperreBis - jetzt).count() + 1;
}

BackoffStand backoffPruefen(const std::string& schluessel) {
  std::lock_guard lock(authMu);
  auto it = backoffs.find(schluessel);
  if (it == backoffs.end()) return {};
  auto jetzt = Uhr::now();
  // An expired lock keeps its entry, so the next failure continues the doubling.
  if (jetzt < it->second.sperreBis) return {true, restSekunden(jetzt, it->second.sperreBis)};
  return {};
}

int backoffFehler(const std::string& schluessel) {
  std::lock_guard lock(authMu);
  // A new key gets a fresh entry with count 0.
  backoff& b = backoffs[schluessel];
  int alt = b.fehler;
  b.fehler = alt + 1;
  b.sperreBis = Uhr::now() + sperrDauer(alt);
  return b.fehler;
}

void backoffReset(const std::string& schluessel) {
  std::lock_guard lock(authMu);
  backoffs.erase(schluessel);
}

}  // namespace orvana
