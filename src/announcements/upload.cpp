// Upload of one announcement file (administrators).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "announcements/ankuendigungen.hpp"
#include "admin/ist_admin.hpp"
#include "auth/sitzung.hpp"
#include "core/antwort.hpp"
#include "core/log.hpp"

namespace orvana {

namespace {

constexpr uint64_t SPEICHER_GRENZE = 32ull << 20;  // larger parts go to temporary files
constexpr uint64_t MAX_UPLOAD = 256ull << 20;

std::string fehlerText(int nr) {
  std::string t = std::strerror(nr);
  if (!t.empty() && t[0] >= 'A' && t[0] <= 'Z') t[0] = static_cast<char>(t[0] - 'A' + 'a');
  return t;
}

// The process umask, read without changing it (umask() would race with other threads).
mode_t aktuelleUmask() {
  std::ifstream f("/proc/self/status");
  std::string zeile;
  while (std::getline(f, zeile)) {
    if (zeile.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::strtoul(zeile.c_str() + 6, nullptr, 8));
  }
  return 022;
}

// Creates the folder with its missing parents, each with the given mode (before umask).
bool ordnerAnlegen(const std::string& pfad, mode_t modus) {
  std::string teil;
  size_t pos = 0;
  while (pos <= pfad.size()) {
    size_t s = pfad.find('/', pos);
    if (s == std::string::npos) s = pfad.size();
    teil = pfad.substr(0, s);
    pos = s + 1;
    if (teil.empty()) continue;  // the root of an absolute path
    if (::mkdir(teil.c_str(), modus) != 0 && errno != EEXIST) return false;
  }
  struct stat st {};
  return ::stat(pfad.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A new file in the folder under a hidden name without extension, so the slideshow never
// lists a half-written upload; the finished file is renamed into place.
struct Zwischendatei {
  int ordner;
  std::string name;
  bool aktiv = false;
  ~Zwischendatei() {
    if (aktiv) ::unlinkat(ordner, name.c_str(), 0);
  }
};

std::string zufallsName() { return ".ank-upload-" + neueID().substr(0, 20); }

bool allesSchreiben(int fd, const char* p, size_t n, std::string& fehler) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      fehler = fehlerText(errno);
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Copies the upload into fd; on failure "fehler" holds the reason.
bool kopieren(const HochgeladeneDatei& d, int fd, std::string& fehler) {
  if (d.imSpeicher) return allesSchreiben(fd, d.daten.data(), d.daten.size(), fehler);
  int quelle = ::open(d.tempPfad.c_str(), O_RDONLY | O_CLOEXEC);
  if (quelle < 0) {
    fehler = "open " + d.tempPfad + ": " + fehlerText(errno);
    return false;
  }
  std::vector<char> puffer(1 << 20);
  bool ok = true;
  for (;;) {
    ssize_t r = ::read(quelle, puffer.data(), puffer.size());
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      fehler = "read " + d.tempPfad + ": " + fehlerText(errno);
      ok = false;
      break;
    }
    if (r == 0) break;
    if (!allesSchreiben(fd, puffer.data(), static_cast<size_t>(r), fehler)) {
      ok = false;
      break;
    }
  }
  ::close(quelle);
  return ok;
}

}  // namespace

void AnkuendigungUpload(Request& req, Response& res) {
  if (!IstAdmin(req)) {
    textFehler(res, 403, "nur für Admins");
    return;
  }
  if (!req.istMultipart() || !req.formularLaden(SPEICHER_GRENZE, MAX_UPLOAD)) {
    textFehler(res, 400, "Upload fehlerhaft oder zu groß");
    return;
  }
  const HochgeladeneDatei* d = req.datei("datei");
  if (!d) {
    umleiten(req, res, "/ankuendigungen", 303);
    return;
  }
  std::string name = sanitizeDateiname(d->dateiname);
  if (dateiTyp(name).empty()) {
    textFehler(res, 400, "nur Bilder oder PDF erlaubt");
    return;
  }
  std::string ordnerPfad = ankDir();
  if (!ordnerAnlegen(ordnerPfad, 0750)) {
    textFehler(res, 500, "Speicher nicht verfügbar");
    return;
  }
  int ordner = ::open(ordnerPfad.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (ordner < 0) {
    textFehler(res, 500, "Speicher nicht verfügbar");
    return;
  }
  struct OrdnerFd {
    int fd;
    ~OrdnerFd() { ::close(fd); }
  } ordnerFd{ordner};

  Zwischendatei zw{ordner, zufallsName()};
  std::string kopierFehler;
  bool fertig = false;

  // A large upload already lies in a temporary file: on the same file system it is
  // linked into the folder instead of copied.
  if (!d->imSpeicher && ::linkat(AT_FDCWD, d->tempPfad.c_str(), ordner, zw.name.c_str(), 0) == 0) {
    zw.aktiv = true;
    int fd = ::openat(ordner, zw.name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fchmod(fd, 0666 & ~aktuelleUmask()) != 0 || ::fstat(fd, &st) != 0) {
      kopierFehler = "chmod " + ordnerPfad + "/" + zw.name + ": " + fehlerText(errno);
    } else if (static_cast<uint64_t>(st.st_size) != d->groesse) {
      kopierFehler = "upload " + ordnerPfad + "/" + zw.name + ": short temporary file";
    } else {
      fertig = true;
    }
    if (fd >= 0) ::close(fd);
  }

  if (!fertig && kopierFehler.empty()) {
    int fd = ::openat(ordner, zw.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
      textFehler(res, 500, "Schreibfehler");
      return;
    }
    zw.aktiv = true;
    std::string grund;
    if (!kopieren(*d, fd, grund)) kopierFehler = "write " + ordnerPfad + "/" + name + ": " + grund;
    if (::close(fd) != 0 && kopierFehler.empty())
      kopierFehler = "close " + ordnerPfad + "/" + name + ": " + fehlerText(errno);
    fertig = kopierFehler.empty();
  }

  if (!fertig) {
    // The half-written copy is dropped; a file of that name stays as it was.
    logZeile("ank upload: " + kopierFehler);
    umleiten(req, res, "/ankuendigungen", 303);
    return;
  }
  // Renaming replaces an existing file (or symbolic link) of that name, never writes
  // through it.
  if (::renameat(ordner, zw.name.c_str(), ordner, name.c_str()) != 0) {
    textFehler(res, 500, "Schreibfehler");
    return;
  }
  zw.aktiv = false;
  umleiten(req, res, "/ankuendigungen", 303);
}

}  // namespace orvana
