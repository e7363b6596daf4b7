/*
 * Keeps WebDAV locks in one flat vector guarded by a mutex, and answers every question about them
 * by scanning that vector for matching account folder and path keys. deckend is the shared cover
 * rule: a lock covers its own path, and if it has Depth infinity it also covers every path below
 * it. The methods that read or change locks first drop expired entries, so callers never see a
 * lock past its deadline. Deadlines use the steady clock, so changes to the wall clock neither
 * shorten nor extend a lock.
 */
#include "webdav/sperren.hpp"

#include <openssl/rand.h>

#include <algorithm>
#include <cstdio>

#include "webdav/pfade.hpp"

namespace orvana::dav {

// The single table for the whole process, shared by all requests and guarded by its own mutex.
SperrTabelle davLocks;

namespace {

using Uhr = std::chrono::steady_clock;

// Example: an infinite lock on "/a" covers "/a" and "/a/b". A depth-0 lock on "/a" covers only
// "/a". A lock held in another account folder covers nothing.
bool deckend(const DavSperre& s, const std::string& ordner, const std::string& pfad) {
  if (s.ordner != ordner) return false;
  return s.pfad == pfad || (s.unendlich && unter(pfad, s.pfad));
}

// Example: "/a/b" gives "/a". "/a" gives "/" because the slash sits at position 0. "/" and a key
// without any slash also give "/".
std::string elternVon(const std::string& pfad) {
  auto p = pfad.rfind('/');
  if (p == 0 || p == std::string::npos) return "/";
  return pfad.substr(0, p);
}

}  // namespace

// Example: 119001 ms left reports 120. An expired lock reports 0, never a negative value.
int64_t DavSperre::rest() const {
  // Rounded up: a lock just granted for 120 s reports 120, not 119.
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(ablauf - Uhr::now()).count();
  return ms <= 0 ? 0 : (ms + 999) / 1000;
}

// Removes locks whose deadline is now or earlier, so a lock with zero time left counts as gone.
void SperrTabelle::aufraeumen() {
  auto jetzt = Uhr::now();
  std::erase_if(sperren_, [&](const DavSperre& s) { return s.ablauf <= jetzt; });
}

// Two locks overlap when the existing one covers the new path, or when the new lock is infinite
// and the existing one lies at or below it. An overlap conflicts only if either lock is exclusive,
// so shared locks can stack. Example: an exclusive infinite lock on "/a" refuses a shared lock on
// "/a/b".
std::expected<DavSperre, DavSperre> SperrTabelle::anlegen(DavSperre neu) {
  std::lock_guard lock(mu_);
  aufraeumen();
  for (const auto& s : sperren_) {
    if (s.ordner != neu.ordner) continue;
    bool ueberlappt = deckend(s, neu.ordner, neu.pfad) || (neu.unendlich && unter(s.pfad, neu.pfad));
    if (ueberlappt && (s.exklusiv || neu.exklusiv)) return std::unexpected(s);
  }
  // The deadline is set only after the conflict check, while the mutex is still held. The returned
  // copy carries this deadline.
  neu.ablauf = Uhr::now() + std::chrono::seconds(neu.timeout);
  sperren_.push_back(neu);
  return neu;
}

// The lock is found by token and the cover rule, so a refresh sent for a member of an infinite
// lock extends that whole lock. The returned copy has the new deadline.
std::optional<DavSperre> SperrTabelle::auffrischen(const std::string& ordner, const std::string& token,
                                                   const std::string& pfad, int64_t timeout) {
  std::lock_guard lock(mu_);
  aufraeumen();
  for (auto& s : sperren_) {
    if (s.token == token && deckend(s, ordner, pfad)) {
      s.timeout = timeout;
      s.ablauf = Uhr::now() + std::chrono::seconds(timeout);
      return s;
    }
  }
  return std::nullopt;
}

// Removes only the first lock that matches. Through the cover rule, an UNLOCK on a member of an
// infinite lock removes the lock held on the ancestor.
bool SperrTabelle::freigeben(const std::string& ordner, const std::string& token, const std::string& pfad) {
  std::lock_guard lock(mu_);
  aufraeumen();
  auto it = std::find_if(sperren_.begin(), sperren_.end(),
                         [&](const DavSperre& s) { return s.token == token && deckend(s, ordner, pfad); });
  if (it == sperren_.end()) return false;
  sperren_.erase(it);
  return true;
}

std::vector<DavSperre> SperrTabelle::abdeckend(const std::string& ordner, const std::string& pfad) {
  std::lock_guard lock(mu_);
  aufraeumen();
  std::vector<DavSperre> aus;
  for (const auto& s : sperren_)
    if (deckend(s, ordner, pfad)) aus.push_back(s);
  return aus;
}

// Example for "/a/b": tief adds a lock on "/a/b/c", and mitglied adds even a depth-0 lock on "/a".
// The root has no parent, so mitglied adds nothing for "/".
std::vector<DavSperre> SperrTabelle::betroffen(const std::string& ordner, const std::string& pfad, bool tief,
                                               bool mitglied) {
  std::lock_guard lock(mu_);
  aufraeumen();
  std::string eltern = elternVon(pfad);
  std::vector<DavSperre> aus;
  for (const auto& s : sperren_) {
    if (s.ordner != ordner) continue;
    if (deckend(s, ordner, pfad) || (tief && unter(s.pfad, pfad)) || (mitglied && pfad != "/" && s.pfad == eltern))
      aus.push_back(s);
  }
  return aus;
}

bool SperrTabelle::deckt(const std::string& ordner, const std::string& token, const std::string& pfad) {
  std::lock_guard lock(mu_);
  aufraeumen();
  for (const auto& s : sperren_)
    if (s.token == token && deckend(s, ordner, pfad)) return true;
  return false;
}

// unter also matches pfad itself, so the lock on the removed resource goes along with those below
// it.
void SperrTabelle::entfernenUnter(const std::string& ordner, const std::string& pfad) {
  std::lock_guard lock(mu_);
  std::erase_if(sperren_, [&](const DavSperre& s) { return s.ordner == ordner && unter(s.pfad, pfad); });
}

std::string neuesToken() {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof b) != 1) {
    // The lock token only has to be unique; fall back to the system random device.
    std::FILE* f = std::fopen("/dev/urandom", "rb");
    if (f) {
      (void)std::fread(b, 1, sizeof b, f);
      std::fclose(f);
    }
  }
  // Sets the version and variant bits of a random UUID, so the token is a well-formed version 4
  // UUID.
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  // The 16-character prefix plus 36 UUID characters and the terminating NUL fit easily in 64
  // bytes.
  char s[64];
  std::snprintf(s, sizeof s,
                "opaquelocktoken:%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return s;
}

}  // namespace orvana::dav
