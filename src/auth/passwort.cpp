#include "auth/passwort.hpp"

#include <crypt.h>
#include <openssl/crypto.h>

#include <cstring>
#include <memory>

namespace orvana {

Wert<std::string> passwortHashen(std::string_view passwort) {
  if (passwort.size() > 72) return fehler("bcrypt: password length exceeds 72 bytes");
  // The C interface would end the password at a NUL and hash only the part before it.
  if (passwort.find('\0') != std::string_view::npos) return fehler("bcrypt: password contains a NUL byte");
  char salz[CRYPT_GENSALT_OUTPUT_SIZE];
  if (!crypt_gensalt_rn("$2a$", 10, nullptr, 0, salz, sizeof salz)) return fehler("bcrypt: cannot make salt");
  auto daten = std::make_unique<crypt_data>();
  std::string pw(passwort);
  const char* h = crypt_rn(pw.c_str(), salz, daten.get(), sizeof(crypt_data));
  OPENSSL_cleanse(pw.data(), pw.size());
  if (!h || h[0] == '*') return fehler("bcrypt: hashing failed");
  return std::string(h);
}

bool passwortPruefen(std::string_view hash, std::string_view passwort) {
  if (hash.size() < 7 || hash[0] != '$' || passwort.size() > 72) return false;
  // A NUL inside the password would cut it short in the C interface.
  if (passwort.find('\0') != std::string_view::npos) return false;
  auto daten = std::make_unique<crypt_data>();
  std::string pw(passwort), h(hash);
  const char* r = crypt_rn(pw.c_str(), h.c_str(), daten.get(), sizeof(crypt_data));
  OPENSSL_cleanse(pw.data(), pw.size());
  if (!r || r[0] == '*') return false;
  size_t n = std::strlen(r);
  return n == h.size() && CRYPTO_memcmp(r, h.data(), n) == 0;
}

}  // namespace orvana
