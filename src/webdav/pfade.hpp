#pragma once
// Mapping of request paths and Destination headers to resources inside an account
// folder, and the descriptor-based access that never leaves it: every component is
// opened relative to its parent without following symbolic links.
#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/fehler.hpp"

namespace orvana::dav {

// An open file descriptor, closed when it goes out of scope.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd();
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  Fd dup() const;

 private:
  int fd_ = -1;
};

// Names the handler keeps for itself inside the folders (property store, uploads in
// progress); clients never see them and cannot address them.
inline constexpr std::string_view RESERVIERT = ".orvana-";
bool istReserviert(std::string_view name);

// A resource path inside a share: decoded segments, none empty, ".", ".." or holding
// '/' or NUL.
struct DavPfad {
  std::vector<std::string> segmente;
  bool istWurzel() const { return segmente.empty(); }
  // "/a/b", "/" for the root: the key of the lock table.
  std::string schluessel() const;
  DavPfad eltern() const;
  DavPfad plus(std::string name) const;
  const std::string& name() const { return segmente.back(); }
};

// true when kind is the path p or lies below it (lock keys).
bool unter(std::string_view kind, std::string_view p);

enum class PfadFehler { keiner, ausserhalb, ungueltig, verborgen };

// The escaped request path ("/webdav/a%20b/") below the prefix ("/webdav").
std::optional<DavPfad> pfadAusUrl(std::string_view rohPfad, std::string_view prefix, PfadFehler& f);
// A Destination header or the resource tag of an If header: an absolute URL or an
// absolute path; scheme and host are dropped, the path must lie below the prefix.
std::optional<DavPfad> pfadAusZiel(std::string_view wert, std::string_view prefix, PfadFehler& f);
// Whether a Destination header names this server. A bare path always does; an absolute
// URL must carry the host[:port] the client addressed (host: the Host header, or
// X-Forwarded-Host from the trusted proxy), compared without case, a default port of
// the URL's scheme counting as none.
bool zielAufDiesemServer(std::string_view wert, std::string_view host);
// The escaped href of a resource; collections end with '/'.
std::string hrefFuer(std::string_view prefix, const DavPfad& p, bool sammlung);

// A resource looked up in the account folder.
struct Eintrag {
  Fd eltern;         // the folder holding it (for the root: the root itself)
  std::string name;  // its name in eltern ("." for the root)
  bool wurzel = false;
  bool elternDa = false;  // the parent chain exists and is made of folders
  bool existiert = false; // a regular file or a folder (symbolic links and others are not)
  bool sammlung = false;
  struct stat st {};
};

class Wurzel {
 public:
  Ergebnis oeffnen(const std::string& pfad);
  int fd() const { return fd_.get(); }
  Eintrag aufloesen(const DavPfad& p) const;
  // Re-reads the state of an entry after a change.
  static void neuLesen(Eintrag& e);

 private:
  Fd fd_;
};

// The entity tag of a file or folder: inode, size and modification time.
std::string etagVon(const struct stat& st);

}  // namespace orvana::dav
