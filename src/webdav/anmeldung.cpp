// Entry of the share: Basic credentials, the account folder, then the handler.
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <string>
#include <unordered_map>

#include "auth/passwort.hpp"
#include "core/antwort.hpp"
#include "core/service_name.hpp"
#include "core/text.hpp"
#include "storage/datenbank.hpp"
#include "webdav/handler.hpp"
#include "webdav/ordnername.hpp"
#include "webdav/sperren.hpp"
#include "webdav/webdav.hpp"

namespace orvana {

namespace {

using Uhr = std::chrono::steady_clock;

// Successful checks, keyed by HMAC(name, password, stored hash) under a key that exists
// only in this process: the cache holds nothing a reader could turn into a password,
// and a changed hash or password misses it at once.
class PruefCache {
 public:
  // When no random key can be drawn the cache is switched off: bekannt always misses and merken
  // does nothing, so every request runs the full password check.
  PruefCache() {
    if (RAND_bytes(schluessel_, sizeof schluessel_) != 1) aktiv_ = false;
  }
  // Each part is written as its length, a ':' and the bytes, so the boundaries cannot shift. Name
  // "ab" with password "c" gives "2:ab1:c…", while name "a" with password "bc" gives "1:a2:bc…".
  // The HMAC-SHA256 result, 32 raw bytes, is the map key, and the joined plaintext is wiped before
  // returning.
  std::string schluesselFuer(std::string_view name, std::string_view pass, std::string_view hash) const {
    std::string eingabe;
    for (auto teil : {name, pass, hash}) {
      eingabe += std::to_string(teil.size());
      eingabe += ':';
      eingabe.append(teil);
    }
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    HMAC(EVP_sha256(), schluessel_, sizeof schluessel_, reinterpret_cast<const unsigned char*>(eingabe.data()),
         eingabe.size(), md, &n);
    OPENSSL_cleanse(eingabe.data(), eingabe.size());
    return std::string(reinterpret_cast<char*>(md), n);
  }
  // A hit counts only while the entry is unexpired; an expired entry found here is erased on the
  // spot.
  bool bekannt(const std::string& k) {
    if (!aktiv_) return false;
    std::lock_guard lock(mu_);
    auto it = eintraege_.find(k);
    if (it == eintraege_.end()) return false;
    if (it->second <= Uhr::now()) {
      eintraege_.erase(it);
      return false;
    }
    return true;
  }
  // At 4096 entries the expired ones are swept out, and if all are still live the whole map is
  // dropped, which only costs fresh password checks. Storing again under an existing key renews
  // its 60 s lifetime.
  void merken(const std::string& k) {
    if (!aktiv_) return;
    std::lock_guard lock(mu_);
    if (eintraege_.size() >= 4096) {
      auto jetzt = Uhr::now();
      std::erase_if(eintraege_, [&](const auto& e) { return e.second <= jetzt; });
      if (eintraege_.size() >= 4096) eintraege_.clear();
    }
    eintraege_[k] = Uhr::now() + std::chrono::seconds(60);
  }

 private:
  unsigned char schluessel_[32]{};
  bool aktiv_ = true;
  std::mutex mu_;
  std::unordered_map<std::string, Uhr::time_point> eintraege_;
};

// A function-local static, built on first use; C++ makes that first initialisation thread-safe.
PruefCache& pruefCache() {
  static PruefCache c;
  return c;
}

// "Basic <base64(user:pass)>" → user and password, split at the first ':'.
bool basicLesen(const std::string& kopf, std::string& user, std::string& pass) {
  // The scheme is compared without regard to case and must be followed by a space. Base64 longer
  // than 8192 characters, or of a length that is not a multiple of 4, is refused before decoding.
  std::string k = trimLeer(kopf);
  if (k.size() < 6 || !gleichOhneFall(k.substr(0, 6), "basic ")) return false;
  std::string b64 = trimLeer(k.substr(6));
  if (b64.empty() || b64.size() % 4 != 0 || b64.size() > 8192) return false;
  std::string roh(b64.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(roh.data()),
                          reinterpret_cast<const unsigned char*>(b64.data()), static_cast<int>(b64.size()));
  if (n < 0) return false;
  size_t laenge = static_cast<size_t>(n);
  // EVP_DecodeBlock counts '=' padding as decoded zero bytes, so those are taken off again: 8
  // characters ending in "==" decode to 6 bytes, of which 4 are real.
  if (b64.ends_with("==")) laenge -= 2;
  else if (b64.ends_with("=")) laenge -= 1;
  roh.resize(laenge);
  // Only the first ':' splits, so a password may itself contain ':'.
  auto p = roh.find(':');
  if (p == std::string::npos) {
    OPENSSL_cleanse(roh.data(), roh.size());
    return false;
  }
  user = roh.substr(0, p);
  pass = roh.substr(p + 1);
  OPENSSL_cleanse(roh.data(), roh.size());
  return true;
}

// mkdir -p with mode 0750 for every folder made.
bool ordnerAnlegen(const std::string& pfad) {
  // An existing path succeeds only if it is a directory. Otherwise every prefix that ends before a
  // '/' is created, and then the full path: "/a/b" tries "/a", then "/a/b". EEXIST is tolerated,
  // so the final stat decides whether a directory really stands at the path.
  struct stat st {};
  if (::stat(pfad.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  for (size_t i = 1; i <= pfad.size(); ++i) {
    if (i != pfad.size() && pfad[i] != '/') continue;
    std::string teil = pfad.substr(0, i);
    if (::mkdir(teil.c_str(), 0750) != 0 && errno != EEXIST) return false;
  }
  return ::stat(pfad.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The WWW-Authenticate header goes out with the 401 so that clients ask the user for credentials.
void anmeldungVerlangen(Response& res) {
  res.setHeader("WWW-Authenticate", "Basic realm=\"" + ServiceName() + " WebDAV\"");
  textFehler(res, 401, "Anmeldung erforderlich");
}

}  // namespace

// A missing account, a failed lookup or an empty hash is refused without any hashing. The cache
// key includes the hash just read, so after a password change the old entry no longer matches.
bool pruefeBasicAuth(std::string_view user, std::string_view pass) {
  auto konto = BenutzerHolen(user);
  if (!konto || !konto->gefunden || konto->hash.empty()) return false;
  auto& cache = pruefCache();
  std::string k = cache.schluesselFuer(user, pass, konto->hash);
  if (cache.bekannt(k)) return true;
  if (!passwortPruefen(konto->hash, pass)) return false;
  cache.merken(k);
  return true;
}

Handler WebDAVHandler() {
  return [](Request& req, Response& res) {
    std::string user, pass;
    // pruefeBasicAuth runs only when the header parsed, and the password copy is wiped whether or
    // not the check passed.
    bool ok = basicLesen(req.header("Authorization"), user, pass) && pruefeBasicAuth(user, pass);
    OPENSSL_cleanse(pass.data(), pass.size());
    if (!ok) {
      anmeldungVerlangen(res);
      return;
    }
    // The account folder is created on demand for each request, and 500 is returned when it cannot
    // be made.
    std::string ordner = kontoOrdner(user);
    if (!ordnerAnlegen(ordner)) {
      textFehler(res, 500, "Speicher nicht verfügbar");
      return;
    }
    // Requests are served under the "/webdav" prefix, rooted in the account folder, with the
    // process-wide lock table.
    dav::DavAnfrage(req, res, "/webdav", ordner, dav::davLocks).ausfuehren();
  };
}

}  // namespace orvana
