#pragma once
// Password reset by e-mail: a one-time link, valid for one hour, to a form for a new
// password. The database only ever sees the SHA-256 digest of a token.
#include <cstdint>
#include <string>

#include "core/http.hpp"

namespace orvana {

inline constexpr int64_t RESET_GUELTIGKEIT_SEKUNDEN = 3600;

void PasswortVergessen(Request& req, Response& res);
void PasswortNeu(Request& req, Response& res);

// Clears expired tokens, then stores the digest of token for the account.
void resetAnlegen(const std::string& token, const std::string& benutzer);

struct ResetPruefung {
  std::string benutzer;
  bool gueltig = false;
};
// Valid while the current Unix second is not past the stored end; an invalid or
// expired token's row is deleted.
ResetPruefung resetHolen(const std::string& token);

// Start of the mailed link: the configured basisURL, else scheme and host of the request.
std::string basisURL(const Request& req);

void renderVergessen(Response& res, const std::string& meldung);
void renderNeu(Response& res, const std::string& token, bool gueltig, const std::string& fehlerText);

// SHA-256 as 64 lowercase hexadecimal characters: the stored form of a token.
std::string tokenDigest(const std::string& token);
// A token stored with end ablauf is valid at Unix second jetzt.
inline bool resetGueltig(int64_t ablauf, int64_t jetzt) { return jetzt <= ablauf; }

// The request-derived link base (exposed for tests): https when X-Forwarded-Proto is
// exactly "https"; host from X-Forwarded-Host only when the peer is a trusted proxy.
std::string linkBasis(bool vertraut, const std::string& forwardedProto, const std::string& forwardedHost,
                      const std::string& host);

}  // namespace orvana
