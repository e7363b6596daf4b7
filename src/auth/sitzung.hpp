#pragma once
// In-memory sessions keyed by the "ov_session" cookie, and the identity of a request.
#include <chrono>
#include <mutex>
#include <string>
#include <unordered_map>

#include "core/http.hpp"

namespace orvana {

using Uhr = std::chrono::steady_clock;

struct sitzung {
  std::string benutzer;
  std::string rolle;
  Uhr::time_point ablauf;
  Uhr::time_point sudoBis;  // the zero point means no unlock
  bool pwAendern = false;
};

// Guards sitzungen and the failed-login table.
extern std::mutex authMu;
extern std::unordered_map<std::string, sitzung> sitzungen;

inline constexpr const char* SESSION_COOKIE = "ov_session";
inline constexpr std::chrono::hours SITZUNGS_DAUER{12};

std::string BenutzerAktuell(Request& req);
std::string RolleAktuell(Request& req);
bool IstSudo(Request& req);
bool IstPwAendern(Request& req);
void SessionBenutzerAendern(Request& req, const std::string& neu);
void sudoErlauben(Request& req, std::chrono::seconds dauer);
void sudoBeenden(Request& req);
void sessionPwAendernQuittieren(Request& req);

// 32 random bytes as 64 lowercase hex characters (session ids, reset tokens).
std::string neueID();

}  // namespace orvana
