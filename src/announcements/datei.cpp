// The files of the announcements folder under "/ank/", served like a static file server
// that never leaves the folder.
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "announcements/ankuendigungen.hpp"
#include "auth/sitzung.hpp"
#include "core/antwort.hpp"
#include "core/ausliefern.hpp"
#include "core/text.hpp"

namespace orvana {

namespace {

// Owns one file descriptor.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Fd& operator=(Fd&& o) noexcept {
    std::swap(fd_, o.fd_);
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_;
};

// The request path below the folder as clean components; ".." never climbs above it.
std::vector<std::string> komponenten(const std::string& rest) {
  std::vector<std::string> aus;
  for (const auto& s : teile(rest, '/')) {
    if (s.empty() || s == ".") continue;
    if (s == "..") {
      if (!aus.empty()) aus.pop_back();
      continue;
    }
    aus.push_back(s);
  }
  return aus;
}

// Opens a path below the folder. Symbolic links are followed only while they stay inside
// it; with a kernel too old for openat2, no symbolic link is followed at all.
Fd imOrdnerOeffnen(int ordner, const std::vector<std::string>& teileListe) {
  const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  if (teileListe.empty()) return Fd(::fcntl(ordner, F_DUPFD_CLOEXEC, 0));
  std::string rel;
  for (const auto& t : teileListe) rel += (rel.empty() ? "" : "/") + t;
  open_how how{};
  how.flags = flags;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  long fd = ::syscall(SYS_openat2, ordner, rel.c_str(), &how, sizeof how);
  if (fd >= 0 || errno != ENOSYS) return Fd(static_cast<int>(fd));

  Fd aktuell(::fcntl(ordner, F_DUPFD_CLOEXEC, 0));
  for (const auto& t : teileListe) {
    if (!aktuell) break;
    aktuell = Fd(::openat(aktuell.get(), t.c_str(), flags | O_NOFOLLOW));
  }
  return aktuell;
}

// Content type from the name's extension, else from the first bytes. Content is never
// sniffed into HTML or script: unknown text is plain text.
std::string typFuer(const std::string& name, int fd) {
  std::string t = typNachEndung(name);
  if (!t.empty()) return t;
  auto p = name.rfind('.');
  if (p != std::string::npos && klein(name.substr(p)) == ".bmp") return "image/bmp";

  unsigned char b[512];
  ssize_t n = ::pread(fd, b, sizeof b, 0);
  if (n < 0) n = 0;
  auto beginnt = [&](const char* sig, size_t len, size_t ab = 0) {
    return static_cast<size_t>(n) >= ab + len && std::memcmp(b + ab, sig, len) == 0;
  };
  if (beginnt("%PDF-", 5)) return "application/pdf";
  if (beginnt("\x89PNG\r\n\x1a\n", 8)) return "image/png";
  if (beginnt("\xFF\xD8\xFF", 3)) return "image/jpeg";
  if (beginnt("GIF87a", 6) || beginnt("GIF89a", 6)) return "image/gif";
  if (beginnt("RIFF", 4) && beginnt("WEBPVP", 6, 8)) return "image/webp";
  if (beginnt("BM", 2)) return "image/bmp";
  if (beginnt("PK\x03\x04", 4)) return "application/zip";
  if (beginnt("\x1F\x8B\x08", 3)) return "application/x-gzip";
  for (ssize_t i = 0; i < n; ++i) {
    unsigned char c = b[i];
    if (c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F))
      return "application/octet-stream";
  }
  return "text/plain; charset=utf-8";
}

// A redirect relative to the requested path, as file servers send for folders.
void lokalUmleiten(Request& req, Response& res, std::string ziel) {
  if (!req.rohQuery().empty()) ziel += "?" + req.rohQuery();
  res.setHeader("Location", ziel);
  res.status(301);
}

// A plain HTML list of links to the entries of one folder, sorted by name.
void ordnerListe(Response& res, int fd) {
  std::vector<std::string> namen;
  int kopie = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  DIR* d = kopie >= 0 ? ::fdopendir(kopie) : nullptr;
  if (!d) {
    if (kopie >= 0) ::close(kopie);
    textFehler(res, 500, "500 Internal Server Error");
    return;
  }
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    bool ordner = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN) {
      struct stat st {};
      ordner = ::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    namen.push_back(ordner ? n + "/" : n);
  }
  ::closedir(d);
  std::sort(namen.begin(), namen.end());
  std::string html = "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n";
  for (const auto& n : namen) {
    bool ordner = n.back() == '/';
    std::string segment = pfadSegmentEscape(ordner ? n.substr(0, n.size() - 1) : n) + (ordner ? "/" : "");
    // "./" keeps a name with a colon from reading as a URL scheme.
    html += "<a href=\"./" + htmlEscape(segment) + "\">" + htmlEscape(n) + "</a>\n";
  }
  html += "</pre>\n";
  htmlAntwort(res, html);
}

}  // namespace

void AnkuendigungDatei(Request& req, Response& res) {
  if (BenutzerAktuell(req).empty()) {
    umleiten(req, res, "/login", 303);
    return;
  }
  const std::string praefix = "/ank/";
  const std::string& pfad = req.pfad();
  if (!pfad.starts_with(praefix) || pfad.find('\0') != std::string::npos) {
    textFehler(res, 404, "404 page not found");
    return;
  }
  std::string rest = pfad.substr(praefix.size());
  auto teileListe = komponenten(rest);

  Fd ordner(::open(ankDir().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!ordner) {
    textFehler(res, 404, "404 page not found");
    return;
  }
  Fd fd = imOrdnerOeffnen(ordner.get(), teileListe);
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0 || (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode))) {
    if (!fd && (errno == EACCES || errno == EPERM)) textFehler(res, 403, "403 Forbidden");
    else textFehler(res, 404, "404 page not found");
    return;
  }
  res.setHeader("X-Content-Type-Options", "nosniff");

  if (S_ISDIR(st.st_mode)) {
    if (!teileListe.empty() && !rest.ends_with("/")) {
      lokalUmleiten(req, res, "./" + pfadSegmentEscape(teileListe.back()) + "/");
      return;
    }
    ordnerListe(res, fd.get());
    return;
  }
  if (rest.ends_with("/")) {
    lokalUmleiten(req, res, "../" + pfadSegmentEscape(teileListe.back()));
    return;
  }

  Inhalt in;
  in.name = teileListe.back();
  // Streams from the descriptor opened above, so nothing can swap the file in between.
  in.dateiPfad = "/proc/self/fd/" + std::to_string(fd.get());
  if (::access(in.dateiPfad.c_str(), R_OK) != 0) {
    in.dateiPfad = ankDir();
    for (const auto& t : teileListe) in.dateiPfad += "/" + t;
  }
  in.groesse = static_cast<uint64_t>(st.st_size);
  if (st.st_mtime > 0) in.geaendert = st.st_mtime;
  in.contentType = typFuer(in.name, fd.get());
  inhaltAusliefern(req, res, in);
}

}  // namespace orvana
