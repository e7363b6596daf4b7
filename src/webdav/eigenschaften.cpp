/*
 * Keeps dead properties as small record files inside a hidden store folder of each folder.
 * propsOrt picks the folder descriptor and member name, and storeOeffnen opens the store without
 * following links, creating it only for writes. Records are encoded by feldSchreiben and decoded
 * by feldLesen. Writes run under propsMu and go through a temporary file renamed over the old one,
 * and an empty property list removes the file instead. Copy and move are built from read, write
 * and delete, and a move first tries a plain rename between stores.
 */
#include "webdav/eigenschaften.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "webdav/dateisystem.hpp"

namespace orvana::dav {

namespace {

// Read-modify-write of one store file must not interleave with another request's.
std::mutex propsMu;

// Returns an empty Fd when the store is missing and anlegen is false, or when it cannot be made.
// EEXIST from mkdirat is accepted because the folder may have appeared after the first openat; the
// second openat then opens it.
Fd storeOeffnen(int ordner, bool anlegen) {
  int fd = ::openat(ordner, PROPS_ORDNER, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT && anlegen) {
    if (::mkdirat(ordner, PROPS_ORDNER, 0777) != 0 && errno != EEXIST) return Fd();
    fd = ::openat(ordner, PROPS_ORDNER, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  }
  return Fd(fd);
}

// Records: three length-prefixed texts per property ("<len>\n<bytes>").
void feldSchreiben(std::string& aus, const std::string& s) {
  aus += std::to_string(s.size());
  aus += '\n';
  aus += s;
}

// Parses one field at pos: 1 to 12 decimal digits, a newline, then that many bytes. For example,
// "5\nhello" gives "hello" and moves pos on by 7. Any other shape, or a length running past the
// end, returns false with pos unchanged, which ends the record loop in propsLesenAus. The 12-digit
// cap keeps n below 10^12.
bool feldLesen(const std::string& in, size_t& pos, std::string& aus) {
  auto nl = in.find('\n', pos);
  if (nl == std::string::npos || nl == pos || nl - pos > 12) return false;
  size_t n = 0;
  for (size_t i = pos; i < nl; ++i) {
    if (in[i] < '0' || in[i] > '9') return false;
    n = n * 10 + static_cast<size_t>(in[i] - '0');
  }
  if (nl + 1 + n > in.size()) return false;
  aus.assign(in, nl + 1, n);
  pos = nl + 1 + n;
  return true;
}

}  // namespace

// The root has no name inside a parent, so its record sits in its own store under PROPS_SELBST;
// for the root, e.eltern is the root folder itself.
PropsOrt propsOrt(const Eintrag& e) {
  if (e.wurzel) return {e.eltern.get(), PROPS_SELBST};
  return {e.eltern.get(), e.name};
}

Fd propsStore(int ordner) { return storeOeffnen(ordner, false); }

std::vector<TotEigenschaft> propsLesen(const PropsOrt& ort) {
  Fd store = storeOeffnen(ort.ordner, false);
  if (!store) return {};
  return propsLesenAus(store.get(), ort.name);
}

std::vector<TotEigenschaft> propsLesenAus(int store, const std::string& name) {
  std::vector<TotEigenschaft> aus;
  if (store < 0) return aus;
  // O_NONBLOCK keeps the open from blocking on a FIFO left in the store; the fstat below then
  // turns away anything that is not a regular file.
  Fd datei(::openat(store, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!datei) return aus;
  struct stat st {};
  if (::fstat(datei.get(), &st) != 0 || !S_ISREG(st.st_mode)) return aus;
  std::string inhalt;
  char puffer[16384];
  ssize_t n;
  while ((n = ::read(datei.get(), puffer, sizeof puffer)) > 0) inhalt.append(puffer, static_cast<size_t>(n));
  size_t pos = 0;
  // Records are read until the data ends or a field fails to parse. A truncated last record is
  // dropped, and the complete ones before it are still returned.
  while (pos < inhalt.size()) {
    TotEigenschaft p;
    if (!feldLesen(inhalt, pos, p.ns) || !feldLesen(inhalt, pos, p.name) || !feldLesen(inhalt, pos, p.xml)) break;
    aus.push_back(std::move(p));
  }
  return aus;
}

Ergebnis propsSchreiben(const PropsOrt& ort, const std::vector<TotEigenschaft>& props) {
  // Serialises store writes among requests in this process; the lock covers the whole create,
  // write and rename sequence.
  std::lock_guard lock(propsMu);
  // With no properties left, the record file is removed rather than stored empty, and a missing
  // store or file still counts as success.
  if (props.empty()) {
    Fd store = storeOeffnen(ort.ordner, false);
    if (store) ::unlinkat(store.get(), ort.name.c_str(), 0);
    return {};
  }
  Fd store = storeOeffnen(ort.ordner, true);
  if (!store) return fehler("Eigenschaften können nicht gespeichert werden");
  std::string inhalt;
  for (const auto& p : props) {
    feldSchreiben(inhalt, p.ns);
    feldSchreiben(inhalt, p.name);
    feldSchreiben(inhalt, p.xml);
  }
  std::string tmp = tempName();
  // O_EXCL with a fresh temporary name never reuses an existing file. The record replaces ort.name
  // only after every byte is written, so a reader sees either the whole old record or the whole
  // new one.
  Fd datei(::openat(store.get(), tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!datei) return fehler("Eigenschaften können nicht gespeichert werden");
  size_t geschrieben = 0;
  while (geschrieben < inhalt.size()) {
    ssize_t n = ::write(datei.get(), inhalt.data() + geschrieben, inhalt.size() - geschrieben);
    // A failed or zero-length write aborts and removes the temporary file; short writes simply
    // continue the loop.
    if (n <= 0) {
      ::unlinkat(store.get(), tmp.c_str(), 0);
      return fehler("Eigenschaften können nicht gespeichert werden");
    }
    geschrieben += static_cast<size_t>(n);
  }
  if (::renameat(store.get(), tmp.c_str(), store.get(), ort.name.c_str()) != 0) {
    ::unlinkat(store.get(), tmp.c_str(), 0);
    return fehler("Eigenschaften können nicht gespeichert werden");
  }
  return {};
}

void propsLoeschen(const PropsOrt& ort) {
  Fd store = storeOeffnen(ort.ordner, false);
  if (store) ::unlinkat(store.get(), ort.name.c_str(), 0);
}

// An empty source removes the target's record, so the copy never keeps properties the target had
// before.
Ergebnis propsKopieren(const PropsOrt& von, const PropsOrt& nach) {
  auto props = propsLesen(von);
  if (props.empty()) {
    propsLoeschen(nach);
    return {};
  }
  return propsSchreiben(nach, props);
}

void propsVerschieben(const PropsOrt& von, const PropsOrt& nach) {
  Fd alt = storeOeffnen(von.ordner, false);
  // With no store or no record at the source, the target's record is still removed so it does not
  // keep stale properties.
  if (!alt) {
    propsLoeschen(nach);
    return;
  }
  struct stat st {};
  if (::fstatat(alt.get(), von.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    propsLoeschen(nach);
    return;
  }
  Fd neu = storeOeffnen(nach.ordner, true);
  // The source record is deleted only after the copy succeeded, so a failed copy leaves the
  // properties in place.
  if (!neu || ::renameat(alt.get(), von.name.c_str(), neu.get(), nach.name.c_str()) != 0) {
    // Different file systems or no store: fall back to copy and delete.
    if (propsKopieren(von, nach)) propsLoeschen(von);
  }
}

}  // namespace orvana::dav
