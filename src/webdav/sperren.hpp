#pragma once
// The process-wide WebDAV lock table. Entries are keyed by account folder and resource
// path, so a lock in one share never holds up the same path in another share.
#include <chrono>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace orvana::dav {

struct DavSperre {
  std::string token;   // "opaquelocktoken:<uuid>"
  std::string ordner;  // account folder
  std::string pfad;    // resource path inside the share ("/a/b")
  bool exklusiv = true;
  bool unendlich = true;  // Depth infinity, else 0
  std::string owner;      // the client's owner element as XML, or empty
  int64_t timeout = 0;    // seconds granted
  std::chrono::steady_clock::time_point ablauf;
  int64_t rest() const;   // seconds left
};

class SperrTabelle {
 public:
  // Adds the lock unless an existing one conflicts; answers the conflicting lock.
  std::expected<DavSperre, DavSperre> anlegen(DavSperre neu);
  // Extends the lock with that token when it covers pfad.
  std::optional<DavSperre> auffrischen(const std::string& ordner, const std::string& token,
                                       const std::string& pfad, int64_t timeout);
  // Removes the lock with that token when it covers pfad.
  bool freigeben(const std::string& ordner, const std::string& token, const std::string& pfad);
  // Locks that cover pfad (the resource itself or a Depth-infinity ancestor).
  std::vector<DavSperre> abdeckend(const std::string& ordner, const std::string& pfad);
  // Locks a change needs the token of: those covering pfad, with tief also those below it,
  // with mitglied also those rooted at the parent (a member comes or goes).
  std::vector<DavSperre> betroffen(const std::string& ordner, const std::string& pfad, bool tief, bool mitglied);
  // true when the token names a live lock of the folder that covers pfad.
  bool deckt(const std::string& ordner, const std::string& token, const std::string& pfad);
  // Drops the locks at or below pfad (the resources are gone).
  void entfernenUnter(const std::string& ordner, const std::string& pfad);

 private:
  void aufraeumen();  // drops expired locks; mu_ held
  std::mutex mu_;
  std::vector<DavSperre> sperren_;
};

extern SperrTabelle davLocks;

// A new token from the secure random source.
std::string neuesToken();

}  // namespace orvana::dav
