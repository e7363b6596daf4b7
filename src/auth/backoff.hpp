#pragma once
// Failed-login backoff: every failure locks the client key for a period that doubles
// with each further failure, up to one hour. Shared by sign-in and the edit unlock.
#include <chrono>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "auth/sitzung.hpp"

namespace orvana {

struct backoff {
  int fehler = 0;            // failures since the last success from this client
  Uhr::time_point sperreBis; // locked until this moment
};

// Keyed by clientIP; guarded by authMu. Entries go only when that client succeeds.
extern std::unordered_map<std::string, backoff> backoffs;

struct BackoffStand {
  bool gesperrt = false;
  int64_t restSekunden = 0;
};

BackoffStand backoffPruefen(const std::string& schluessel);
int backoffFehler(const std::string& schluessel);  // the new failure count
void backoffReset(const std::string& schluessel);

// The arithmetic, apart from the table and the clock.
// Lock period after a failure, given the count before it: 15 s << min(alt, 12), at most 1 h.
std::chrono::seconds sperrDauer(int alteZahl);
// Seconds left until sperreBis as the lock message shows them: truncated, plus 1.
int64_t restSekunden(Uhr::time_point jetzt, Uhr::time_point sperreBis);

}  // namespace orvana
