/*
 * Filesystem helpers that work relative to directory descriptors through the *at calls and do not
 * follow symbolic links at the final name. The helpers that can fail return an errno value (0 on
 * success); statusFuer turns that into an HTTP status and meldungFuer turns the status into a
 * message. Temporary names from tempName share the ".orvana-tmp-" prefix, which ordnerKopieren
 * skips, so half-finished files are not copied.
 */
#include "webdav/dateisystem.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <random>

#include "webdav/eigenschaften.hpp"

namespace orvana::dav {

namespace {

struct Verzeichnis {
  DIR* d = nullptr;
  explicit Verzeichnis(int fd) {
    // The descriptor is duplicated because closedir closes the descriptor handed to fdopendir, and
    // the caller's must stay open. The copy shares its file offset with the original, so rewinddir
    // makes the listing start at the beginning.
    int kopie = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (kopie >= 0) {
      d = ::fdopendir(kopie);
      if (!d) ::close(kopie);
      else ::rewinddir(d);
    }
  }
  ~Verzeichnis() {
    if (d) ::closedir(d);
  }
  Verzeichnis(const Verzeichnis&) = delete;
  Verzeichnis& operator=(const Verzeichnis&) = delete;
};

// Returns an empty list when the folder cannot be opened, in readdir order, without "." and "..".
std::vector<std::string> namen(int dir) {
  std::vector<std::string> aus;
  Verzeichnis v(dir);
  if (!v.d) return aus;
  while (dirent* e = ::readdir(v.d)) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    aus.push_back(std::move(n));
  }
  return aus;
}

bool inArbeit(const std::string& n) { return n.starts_with(".orvana-tmp-"); }

}  // namespace

std::string tempName() {
  // One generator per thread, so no locking is needed. The 12-character prefix plus 16 hex digits
  // and the terminating NUL (29 bytes) fit the 40-byte buffer.
  static thread_local std::mt19937_64 zufall{std::random_device{}()};
  char puffer[40];
  std::snprintf(puffer, sizeof puffer, ".orvana-tmp-%016llx", static_cast<unsigned long long>(zufall()));
  return puffer;
}

// An errno becomes a status, for example ENOSPC → 507, which meldungFuer turns into "Speicherplatz
// erschöpft". Anything not listed becomes 500.
int statusFuer(int err) {
  switch (err) {
    case ENOSPC:
    case EDQUOT: return 507;
    case EACCES:
    case EPERM:
    case EROFS: return 403;
    case ENOENT:
    case ENOTDIR: return 409;
    default: return 500;
  }
}

std::string meldungFuer(int status) {
  switch (status) {
    case 507: return "Speicherplatz erschöpft";
    case 403: return "Zugriff verweigert";
    case 409: return "Übergeordneter Ordner fehlt";
    default: return "Speicher nicht verfügbar";
  }
}

// Removes a folder depth-first. A failure does not stop it: the other members are still removed
// and the first error is returned, and the folder itself is then kept. Members that vanish between
// listing and fstatat are skipped.
int entfernen(int dir, const std::string& name, bool ordner) {
  if (!ordner) return ::unlinkat(dir, name.c_str(), 0) == 0 ? 0 : errno;
  Fd fd(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return errno;
  int erster = 0;
  bool hatStore = false;
  for (const auto& n : namen(fd.get())) {
    // The property store goes last, and only once everything else is gone: members
    // that could not be removed keep their properties.
    if (n == PROPS_ORDNER) {
      hatStore = true;
      continue;
    }
    struct stat st {};
    if (::fstatat(fd.get(), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    int r = entfernen(fd.get(), n, S_ISDIR(st.st_mode));
    if (r && !erster) erster = r;
  }
  if (erster) return erster;
  if (hatStore) {
    int r = entfernen(fd.get(), PROPS_ORDNER, true);
    if (r) return r;
  }
  if (::unlinkat(dir, name.c_str(), AT_REMOVEDIR) != 0) return errno;
  return 0;
}

// The copy is written to a temporary name in the target folder and renamed into place only when
// complete, and every failure after it is created removes it. O_NONBLOCK keeps a FIFO source from
// blocking, and a non-regular source gives EINVAL.
int dateiKopieren(int vonDir, const std::string& von, int nachDir, const std::string& nach) {
  Fd quelle(::openat(vonDir, von.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!quelle) return errno;
  struct stat st {};
  if (::fstat(quelle.get(), &st) != 0) return errno;
  if (!S_ISREG(st.st_mode)) return EINVAL;
  std::string tmp = tempName();
  Fd ziel(::openat(nachDir, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!ziel) return errno;
  auto scheitern = [&](int e) {
    ::unlinkat(nachDir, tmp.c_str(), 0);
    return e;
  };
  off_t rest = st.st_size;
  bool kernel = true;
  while (rest > 0 && kernel) {
    // With null offsets copy_file_range advances both file offsets, so if it has to give up
    // midway, the read/write fallback continues exactly where it stopped. A return of 0 means the
    // source ended before the size stat reported.
    ssize_t n = ::copy_file_range(quelle.get(), nullptr, ziel.get(), nullptr, static_cast<size_t>(rest), 0);
    if (n < 0) {
      if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP) {
        kernel = false;
        break;
      }
      return scheitern(errno);
    }
    if (n == 0) break;
    rest -= n;
  }
  if (!kernel) {
    std::vector<char> puffer(256 * 1024);
    ssize_t n;
    while ((n = ::read(quelle.get(), puffer.data(), puffer.size())) > 0) {
      for (ssize_t w = 0; w < n;) {
        ssize_t k = ::write(ziel.get(), puffer.data() + w, static_cast<size_t>(n - w));
        if (k <= 0) return scheitern(errno ? errno : EIO);
        w += k;
      }
    }
    if (n < 0) return scheitern(errno);
  }
  if (::renameat(nachDir, tmp.c_str(), nachDir, nach.c_str()) != 0) return scheitern(errno);
  return 0;
}

int ordnerKopieren(int vonDir, const std::string& von, int nachDir, const std::string& nach, bool tief) {
  // The target folder is created first, so an existing target fails with EEXIST, which the caller
  // relies on. With tief false the result is an empty folder.
  if (::mkdirat(nachDir, nach.c_str(), 0777) != 0) return errno;
  if (!tief) return 0;
  Fd quelle(::openat(vonDir, von.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!quelle) return errno;
  Fd ziel(::openat(nachDir, nach.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!ziel) return errno;
  int erster = 0;
  for (const auto& n : namen(quelle.get())) {
    if (inArbeit(n)) continue;
    struct stat st {};
    if (::fstatat(quelle.get(), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    int r = 0;
    // Only folders and regular files are copied; symbolic links and other special files are left
    // out silently. The first error is returned after all members have been tried.
    if (S_ISDIR(st.st_mode)) r = ordnerKopieren(quelle.get(), n, ziel.get(), n, true);
    else if (S_ISREG(st.st_mode)) r = dateiKopieren(quelle.get(), n, ziel.get(), n);
    if (r && !erster) erster = r;
  }
  return erster;
}

// Members are listed without reserved names, symbolic links or special files, sorted by the byte
// order of their names.
std::vector<Mitglied> mitglieder(int dir) {
  std::vector<Mitglied> aus;
  for (auto& n : namen(dir)) {
    if (istReserviert(n)) continue;
    Mitglied m{std::move(n), {}, false};
    if (::fstatat(dir, m.name.c_str(), &m.st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(m.st.st_mode)) m.ordner = true;
    else if (!S_ISREG(m.st.st_mode)) continue;
    aus.push_back(std::move(m));
  }
  std::sort(aus.begin(), aus.end(), [](const Mitglied& a, const Mitglied& b) { return a.name < b.name; });
  return aus;
}

}  // namespace orvana::dav
