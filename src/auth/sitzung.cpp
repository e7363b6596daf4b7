/*
 * Keeps sessions in the process-wide map sitzungen, keyed by the session cookie's value and
 * guarded by authMu, and tells who the caller is. In "authentik" mode the user name comes from a
 * header, read only from a trusted proxy, and the role is always "user". The other accessors find
 * the session under the lock and read or change one field. A missing cookie or an unknown id
 * changes nothing and reads as empty or false.
 */
#include "auth/sitzung.hpp"

#include <openssl/rand.h>

#include <cstdlib>

#include "core/config.hpp"
#include "core/proxy.hpp"

namespace orvana {

std::mutex authMu;
std::unordered_map<std::string, sitzung> sitzungen;

namespace {

bool authentik() { return Cfg.AuthModus == "authentik"; }

// Runs f on the caller's session under authMu; nothing when there is none.
template <class F>
void mitSitzung(Request& req, F f) {
  auto id = req.cookie(SESSION_COOKIE);
  if (!id) return;
  std::lock_guard lock(authMu);
  auto it = sitzungen.find(*id);
  if (it != sitzungen.end()) f(it->second);
}

}  // namespace

std::string BenutzerAktuell(Request& req) {
  if (authentik()) return vomVertrautenProxy(req) ? req.header("X-Authentik-Username") : "";
  auto id = req.cookie(SESSION_COOKIE);
  if (!id) return "";
  std::lock_guard lock(authMu);
  auto it = sitzungen.find(*id);
  // The steady clock is not moved by wall-clock changes. A session found expired here is erased.
  if (it != sitzungen.end() && Uhr::now() <= it->second.ablauf) return it->second.benutzer;
  if (it != sitzungen.end()) sitzungen.erase(it);
  return "";
}

std::string RolleAktuell(Request& req) {
  if (authentik()) return "user";
  std::string rolle;
  mitSitzung(req, [&](sitzung& s) {
    // An expired session gives an empty role here but stays in the map.
    if (Uhr::now() <= s.ablauf) rolle = s.rolle;
  });
  return rolle;
}

bool IstSudo(Request& req) {
  bool ja = false;
  // The zero point means no unlock. The test is strict, so at exactly sudoBis the session is
  // locked again.
  mitSitzung(req, [&](sitzung& s) { ja = s.sudoBis != Uhr::time_point{} && Uhr::now() < s.sudoBis; });
  return ja;
}

bool IstPwAendern(Request& req) {
  bool ja = false;
  mitSitzung(req, [&](sitzung& s) { ja = s.pwAendern; });
  return ja;
}

void SessionBenutzerAendern(Request& req, const std::string& neu) {
  mitSitzung(req, [&](sitzung& s) { s.benutzer = neu; });
}

void sudoErlauben(Request& req, std::chrono::seconds dauer) {
  // Each call starts a new period from now and does not add to the remaining time.
  mitSitzung(req, [&](sitzung& s) { s.sudoBis = Uhr::now() + dauer; });
}

void sudoBeenden(Request& req) {
  mitSitzung(req, [&](sitzung& s) { s.sudoBis = Uhr::time_point{}; });
}

void sessionPwAendernQuittieren(Request& req) {
  mitSitzung(req, [&](sitzung& s) { s.pwAendern = false; });
}

std::string neueID() {
  unsigned char b[32];
  if (RAND_bytes(b, sizeof b) != 1) std::abort();  // no secure randomness: never hand out guessable ids
  static const char* hex = "0123456789abcdef";
  std::string id;
  id.reserve(64);
  for (unsigned char c : b) {
    id.push_back(hex[c >> 4]);
    id.push_back(hex[c & 15]);
  }
  return id;
}

}  // namespace orvana
