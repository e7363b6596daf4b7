/*
 * Turns request URLs and Destination values into DavPfad segment lists, builds hrefs back from
 * them, and resolves paths against the account folder with descriptor-relative calls.
 * segmenteLesen decodes each segment, applies "." and "..", and rejects reserved names; pfadAusUrl
 * and pfadAusZiel check the prefix first. Wurzel holds the open account folder, and aufloesen
 * opens every segment but the last with O_NOFOLLOW, leaving the parent open in the Eintrag for
 * neuLesen to stat the last name. Fd owns one descriptor and closes it when destroyed or
 * reassigned.
 */
#include "webdav/pfade.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "core/text.hpp"

namespace orvana::dav {

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

Fd& Fd::operator=(Fd&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

// F_DUPFD_CLOEXEC gives an independent descriptor with close-on-exec set; duplicating an empty Fd
// gives an empty Fd.
Fd Fd::dup() const { return Fd(fd_ >= 0 ? ::fcntl(fd_, F_DUPFD_CLOEXEC, 0) : -1); }

bool istReserviert(std::string_view name) { return name.starts_with(RESERVIERT); }

// The root's key is "/", and segments a and b give "/a/b". The lock table is queried with these
// keys.
std::string DavPfad::schluessel() const {
  if (segmente.empty()) return "/";
  std::string s;
  for (const auto& seg : segmente) s += "/" + seg;
  return s;
}

DavPfad DavPfad::eltern() const {
  DavPfad p = *this;
  if (!p.segmente.empty()) p.segmente.pop_back();
  return p;
}

DavPfad DavPfad::plus(std::string name) const {
  DavPfad p = *this;
  p.segmente.push_back(std::move(name));
  return p;
}

// True when kind equals p or lies below it: "/a/b" is under "/a", but "/ab" is not, and every key
// is under "/".
bool unter(std::string_view kind, std::string_view p) {
  if (p == "/") return true;
  if (!kind.starts_with(p)) return false;
  return kind.size() == p.size() || kind[p.size()] == '/';
}

namespace {

std::optional<DavPfad> segmenteLesen(std::string_view rest, PfadFehler& f) {
  DavPfad p;
  for (const auto& roh : teile(rest, '/')) {
    std::string seg;
    if (!prozentDekodieren(roh, false, seg)) {
      f = PfadFehler::ungueltig;
      return std::nullopt;
    }
    // An encoded slash or NUL inside one segment names nothing on disk.
    if (seg.find('/') != std::string::npos || seg.find('\0') != std::string::npos) {
      f = PfadFehler::ungueltig;
      return std::nullopt;
    }
    if (seg.empty() || seg == ".") continue;
    // ".." at the root is dropped, so "/../x" resolves to "/x" inside the share.
    if (seg == "..") {
      if (!p.segmente.empty()) p.segmente.pop_back();
      continue;
    }
    // The check runs after decoding, so an encoded reserved name is refused as well; ausfuehren
    // reports it as 404.
    if (istReserviert(seg)) {
      f = PfadFehler::verborgen;
      return std::nullopt;
    }
    p.segmente.push_back(std::move(seg));
  }
  f = PfadFehler::keiner;
  return p;
}

}  // namespace

std::optional<DavPfad> pfadAusUrl(std::string_view rohPfad, std::string_view prefix, PfadFehler& f) {
  // The prefix must end at a segment boundary: with prefix "/dav", both "/dav" and "/dav/x" match,
  // but "/davx" does not.
  if (!rohPfad.starts_with(prefix) || (rohPfad.size() > prefix.size() && rohPfad[prefix.size()] != '/')) {
    f = PfadFehler::ausserhalb;
    return std::nullopt;
  }
  return segmenteLesen(rohPfad.substr(prefix.size()), f);
}

std::optional<DavPfad> pfadAusZiel(std::string_view wert, std::string_view prefix, PfadFehler& f) {
  std::string_view w = wert;
  while (!w.empty() && (w.front() == ' ' || w.front() == '\t')) w.remove_prefix(1);
  while (!w.empty() && (w.back() == ' ' || w.back() == '\t')) w.remove_suffix(1);
  auto schema = w.find("://");
  // An absolute URL is cut down to its path. "://" counts as a scheme only when no '/' comes
  // before it, and a URL without a path becomes "/".
  if (schema != std::string_view::npos && w.find('/') > schema) {
    auto pfad = w.find('/', schema + 3);
    w = pfad == std::string_view::npos ? std::string_view("/") : w.substr(pfad);
  }
  auto ende = w.find_first_of("?#");
  if (ende != std::string_view::npos) w = w.substr(0, ende);
  if (w.empty() || w.front() != '/') {
    f = PfadFehler::ungueltig;
    return std::nullopt;
  }
  // A path that climbs out of the prefix ("/webdav/../x") leaves the share.
  std::string decodiert;
  if (!prozentDekodieren(w, false, decodiert)) {
    f = PfadFehler::ungueltig;
    return std::nullopt;
  }
  // Depth is counted over the decoded path, prefix included. With prefix "/webdav", "/webdav/../x"
  // falls to depth 0 at ".." and is refused as outside.
  int tiefe = 0;
  for (const auto& seg : teile(decodiert, '/')) {
    if (seg.empty() || seg == ".") continue;
    tiefe += seg == ".." ? -1 : 1;
    if (tiefe < 1 && seg == "..") {
      f = PfadFehler::ausserhalb;
      return std::nullopt;
    }
  }
  return pfadAusUrl(w, prefix, f);
}

namespace {

// "Host:Port" without case and without the scheme's default port.
std::string hostOhneStandardPort(std::string_view h, std::string_view schema) {
  std::string s = klein(std::string(h));
  // The port follows the last ':' unless that is inside an IPv6 literal ("[::1]:8080").
  auto klammer = s.rfind(']');
  auto doppel = s.rfind(':');
  // A ':' after the last ']' starts the port, so "[::1]" alone keeps all its colons. An empty port
  // or the scheme's default is removed, so under http "host:80" and "HOST" compare equal.
  if (doppel != std::string::npos && (klammer == std::string::npos || doppel > klammer)) {
    std::string port = s.substr(doppel + 1);
    if (port.empty() || (schema == "http" && port == "80") || (schema == "https" && port == "443"))
      s.resize(doppel);
  }
  return s;
}

}  // namespace

bool zielAufDiesemServer(std::string_view wert, std::string_view host) {
  std::string_view w = wert;
  while (!w.empty() && (w.front() == ' ' || w.front() == '\t')) w.remove_prefix(1);
  auto schemaEnde = w.find("://");
  // A value with no scheme before its first '/' is a plain path and counts as this server.
  if (schemaEnde == std::string_view::npos || w.find('/') < schemaEnde) return true;
  std::string schema = klein(std::string(w.substr(0, schemaEnde)));
  std::string_view autoritaet = w.substr(schemaEnde + 3);
  autoritaet = autoritaet.substr(0, autoritaet.find_first_of("/?#"));
  // Credentials in the URL ("user@host") are not part of the server's name.
  if (auto at = autoritaet.rfind('@'); at != std::string_view::npos) autoritaet.remove_prefix(at + 1);
  // An empty authority names no server.
  if (autoritaet.empty()) return false;
  return hostOhneStandardPort(autoritaet, schema) == hostOhneStandardPort(trimLeer(std::string(host)), schema);
}

std::string hrefFuer(std::string_view prefix, const DavPfad& p, bool sammlung) {
  std::string h(prefix);
  for (const auto& s : p.segmente) h += "/" + pfadSegmentEscape(s);
  // Collections and the root end in '/': prefix "/dav" with segments a and b gives "/dav/a/b/" for
  // a folder.
  if (sammlung || p.istWurzel()) h += "/";
  return h;
}

Ergebnis Wurzel::oeffnen(const std::string& pfad) {
  int fd = ::open(pfad.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fehler("open " + pfad + ": " + std::to_string(errno));
  fd_ = Fd(fd);
  return {};
}

void Wurzel::neuLesen(Eintrag& e) {
  e.existiert = false;
  e.sammlung = false;
  if (!e.eltern) return;
  // The root is its own descriptor and is fstat'ed directly. Other entries are stat'ed by name
  // without following a final link, so a link never counts as existing.
  int r = e.wurzel ? ::fstat(e.eltern.get(), &e.st) : ::fstatat(e.eltern.get(), e.name.c_str(), &e.st, AT_SYMLINK_NOFOLLOW);
  if (r != 0) return;
  // Only folders and regular files exist for clients; any other file type leaves existiert false.
  if (S_ISDIR(e.st.st_mode)) {
    e.existiert = true;
    e.sammlung = true;
  } else if (S_ISREG(e.st.st_mode)) {
    e.existiert = true;
  }
}

Eintrag Wurzel::aufloesen(const DavPfad& p) const {
  Eintrag e;
  e.eltern = fd_.dup();
  if (p.istWurzel()) {
    e.wurzel = true;
    e.name = ".";
    e.elternDa = static_cast<bool>(e.eltern);
    neuLesen(e);
    return e;
  }
  for (size_t i = 0; i + 1 < p.segmente.size(); ++i) {
    // O_NOFOLLOW: a symbolic link on the way is refused, never followed.
    int fd = ::openat(e.eltern.get(), p.segmente[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // A missing step, a non-folder or a link returns early, before elternDa and neuLesen are set,
    // with e.eltern on the last folder reached.
    if (fd < 0) {
      e.name = p.name();
      return e;
    }
    e.eltern = Fd(fd);
  }
  e.name = p.name();
  e.elternDa = static_cast<bool>(e.eltern);
  neuLesen(e);
  return e;
}

// Quoted hex of inode, size and modification time in nanoseconds, so a change in any of the three
// yields a new tag.
std::string etagVon(const struct stat& st) {
  char puffer[96];
  std::snprintf(puffer, sizeof puffer, "\"%llx-%llx-%llx\"", static_cast<unsigned long long>(st.st_ino),
                static_cast<unsigned long long>(st.st_size),
                static_cast<unsigned long long>(st.st_mtim.tv_sec) * 1000000000ull +
                    static_cast<unsigned long long>(st.st_mtim.tv_nsec));
  return puffer;
}

}  // namespace orvana::dav
