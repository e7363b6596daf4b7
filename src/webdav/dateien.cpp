// GET, HEAD, POST, PUT, DELETE, MKCOL, COPY and MOVE.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include <Poco/Exception.h>

#include "core/antwort.hpp"
#include "core/ausliefern.hpp"
#include "core/proxy.hpp"
#include "core/text.hpp"
#include "webdav/dateisystem.hpp"
#include "webdav/eigenschaften.hpp"
#include "webdav/handler.hpp"

namespace orvana::dav {

namespace {

// A temporary file that is removed unless it was renamed into place.
class TempDatei {
 public:
  // The directory descriptor is borrowed and never closed here, so it must outlive this object.
  // The file is unlinked relative to that descriptor.
  TempDatei(int dir, std::string name) : dir_(dir), name_(std::move(name)) {}
  ~TempDatei() {
    if (!uebernommen_) ::unlinkat(dir_, name_.c_str(), 0);
  }
  TempDatei(const TempDatei&) = delete;
  TempDatei& operator=(const TempDatei&) = delete;
  const std::string& name() const { return name_; }
  void uebernommen() { uebernommen_ = true; }

 private:
  int dir_;
  std::string name_;
  bool uebernommen_ = false;
};

}  // namespace

void DavAnfrage::holen() {
  Eintrag e = wurzel_.aufloesen(pfad_);
  if (!e.existiert) {
    fehlerText(404, "404 page not found");
    return;
  }
  res_.setHeader("X-Content-Type-Options", "nosniff");
  if (e.sammlung) {
    // A plain listing for browsers; WebDAV clients use PROPFIND.
    Fd dir = e.wurzel ? e.eltern.dup()
                      : Fd(::openat(e.eltern.get(), e.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir) {
      fehlerText(500, "Speicher nicht verfügbar");
      return;
    }
    std::string html = "<!doctype html>\n<meta charset=\"utf-8\">\n<pre>\n";
    for (const auto& m : mitglieder(dir.get())) {
      // The name is escaped twice: as a URL path segment for the link, then as HTML both in the
      // attribute and in the visible text.
      std::string href = pfadSegmentEscape(m.name) + (m.ordner ? "/" : "");
      html += "<a href=\"" + htmlEscape(href) + "\">" + htmlEscape(m.name + (m.ordner ? "/" : "")) + "</a>\n";
    }
    html += "</pre>\n";
    res_.setHeader("Content-Type", "text/html; charset=utf-8");
    res_.setHeader("ETag", etagVon(e.st));
    res_.schreibe(html);
    return;
  }
  // O_NONBLOCK keeps a FIFO from blocking the open, and O_NOFOLLOW refuses a symbolic link. The
  // fstat that follows answers 404 for anything other than a regular file.
  Fd datei(::openat(e.eltern.get(), e.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (!datei || ::fstat(datei.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    fehlerText(404, "404 page not found");
    return;
  }
  Inhalt in;
  // The descriptor opened without following links is what gets served.
  in.dateiPfad = "/proc/self/fd/" + std::to_string(datei.get());
  in.groesse = static_cast<uint64_t>(st.st_size);
  in.geaendert = st.st_mtime;
  in.name = e.name;
  in.etag = etagVon(st);
  inhaltAusliefern(req_, res_, in);
}

void DavAnfrage::ablegen() {
  if (pfad_.istWurzel()) {
    fehlerText(405, "Methode nicht erlaubt");
    return;
  }
  Eintrag e = wurzel_.aufloesen(pfad_);
  if (!e.elternDa) {
    fehlerText(409, "Übergeordneter Ordner fehlt");
    return;
  }
  if (e.sammlung) {
    fehlerText(405, "Ein Ordner kann nicht überschrieben werden");
    return;
  }
  // Each of these checks writes its own error response when it fails, so a plain return is enough
  // here.
  if (!ifErfuellt() || !sperrenFrei(pfad_, false, !e.existiert) || !httpBedingungenErfuellt(e)) return;
  if (req_.hatHeader("Content-Range")) {
    fehlerText(400, "Teilweises Hochladen wird nicht unterstützt");
    return;
  }
  // The upload goes into a hidden file in the same folder and is renamed over the target only when
  // complete, so readers never see a partial file. Every early return leaves the temporary file to
  // the destructor to remove.
  TempDatei tmp(e.eltern.get(), tempName());
  // O_EXCL makes a clashing temporary name fail instead of overwriting that file.
  Fd ziel(::openat(e.eltern.get(), tmp.name().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!ziel) {
    int s = statusFuer(errno);
    fehlerText(s, meldungFuer(s));
    return;
  }
  // Streamed in pieces: an upload is never held in memory as a whole.
  std::vector<char> puffer(256 * 1024);
  int64_t gesamt = 0;
  bool lesefehler = false;
  try {
    std::istream& in = req_.body();
    while (true) {
      in.read(puffer.data(), static_cast<std::streamsize>(puffer.size()));
      std::streamsize n = in.gcount();
      if (n > 0) {
        // write may write fewer bytes than asked, so the loop goes on from offset w until the
        // whole piece is written.
        for (std::streamsize w = 0; w < n;) {
          ssize_t k = ::write(ziel.get(), puffer.data() + w, static_cast<size_t>(n - w));
          if (k <= 0) {
            int s = statusFuer(errno ? errno : EIO);
            fehlerText(s, meldungFuer(s));
            return;
          }
          w += k;
        }
        gesamt += n;
      }
      if (in.bad()) lesefehler = true;
      // The last short piece is written before the loop ends; the loop stops at end of input or at
      // a stream error, and only bad() counts as a read error.
      if (!in) break;
    }
  } catch (const Poco::Exception&) {
    lesefehler = true;
  } catch (const std::exception&) {
    lesefehler = true;
  }
  // The size is compared only when a Content-Length was sent and the request has a body:
  // Content-Length 1000 with 600 bytes received gives 400, and the temporary file is removed.
  if (lesefehler || (req_.contentLength() >= 0 && gesamt != req_.contentLength() && req_.hatBody())) {
    fehlerText(400, "Hochladen unvollständig");
    return;
  }
  // The stat is taken before the rename so that the ETag describes exactly the bytes written.
  struct stat st {};
  ::fstat(ziel.get(), &st);
  if (::renameat(e.eltern.get(), tmp.name().c_str(), e.eltern.get(), e.name.c_str()) != 0) {
    int s = statusFuer(errno);
    fehlerText(s, meldungFuer(s));
    return;
  }
  tmp.uebernommen();
  res_.setHeader("ETag", etagVon(st));
  res_.status(e.existiert ? 204 : 201);
}

void DavAnfrage::loeschen() {
  Eintrag e = wurzel_.aufloesen(pfad_);
  if (!e.existiert) {
    fehlerText(404, "404 page not found");
    return;
  }
  if (e.wurzel) {
    fehlerText(403, "Der Hauptordner kann nicht gelöscht werden");
    return;
  }
  std::string tiefe = klein(trimLeer(req_.header("Depth")));
  // A folder may be deleted only with Depth absent or "infinity"; any other value gives 400.
  if (e.sammlung && !tiefe.empty() && tiefe != "infinity") {
    fehlerText(400, "Ordner werden nur ganz gelöscht (Depth: infinity)");
    return;
  }
  if (!ifErfuellt() || !sperrenFrei(pfad_, e.sammlung, true) || !httpBedingungenErfuellt(e)) return;
  // A folder is first renamed to a hidden name: when its parent refuses that, nothing
  // at all is removed; when a member below refuses, the rest comes back under its name.
  int r = 0;
  if (e.sammlung) {
    std::string beiseite = tempName();
    if (::renameat(e.eltern.get(), e.name.c_str(), e.eltern.get(), beiseite.c_str()) != 0) {
      r = errno;
    } else {
      r = entfernen(e.eltern.get(), beiseite, true);
      if (r != 0) (void)::renameat(e.eltern.get(), beiseite.c_str(), e.eltern.get(), e.name.c_str());
    }
  } else {
    r = entfernen(e.eltern.get(), e.name, false);
  }
  if (r != 0) {
    // What could not be removed keeps its properties and locks.
    Wurzel::neuLesen(e);
    if (!e.existiert) {
      propsLoeschen(propsOrt(e));
      sperren_.entfernenUnter(ordner_, pfad_.schluessel());
    }
    // ENOENT or ENOTDIR here would be reported as a missing parent (409), which is misleading for
    // a delete, so it becomes 500.
    int s = statusFuer(r) == 409 ? 500 : statusFuer(r);
    fehlerText(s, meldungFuer(s));
    return;
  }
  propsLoeschen(propsOrt(e));
  sperren_.entfernenUnter(ordner_, pfad_.schluessel());
  res_.status(204);
}

void DavAnfrage::sammlungAnlegen() {
  // A body is refused with 415 before the path is even looked at.
  if (req_.hatBody()) {
    fehlerText(415, "MKCOL mit Inhalt wird nicht unterstützt");
    return;
  }
  Eintrag e = wurzel_.aufloesen(pfad_);
  if (e.wurzel || e.existiert) {
    fehlerText(405, "Existiert bereits");
    return;
  }
  if (!e.elternDa) {
    fehlerText(409, "Übergeordneter Ordner fehlt");
    return;
  }
  if (!ifErfuellt() || !sperrenFrei(pfad_, false, true)) return;
  // Mode 0777 leaves the final permissions to the umask. Losing a race to another creator (EEXIST)
  // gives the same 405 as the check above.
  if (::mkdirat(e.eltern.get(), e.name.c_str(), 0777) != 0) {
    if (errno == EEXIST) {
      fehlerText(405, "Existiert bereits");
      return;
    }
    int s = statusFuer(errno);
    fehlerText(s, meldungFuer(s));
    return;
  }
  res_.status(201);
}

void DavAnfrage::kopierenVerschieben(bool verschieben) {
  Eintrag quelle = wurzel_.aufloesen(pfad_);
  if (!quelle.existiert) {
    fehlerText(404, "404 page not found");
    return;
  }
  if (!req_.hatHeader("Destination")) {
    fehlerText(400, "Destination fehlt");
    return;
  }
  // A Destination on another server is not ours to write (RFC 4918 9.8.4, 9.9.4).
  std::string host = req_.header("Host");
  // X-Forwarded-Host counts only from a trusted proxy, and only its first comma-separated value.
  // With no host known at all, the same-server check is skipped.
  if (vomVertrautenProxy(req_)) {
    std::string weitergeleitet = trimLeer(teile(req_.header("X-Forwarded-Host"), ',')[0]);
    if (!weitergeleitet.empty()) host = weitergeleitet;
  }
  if (!host.empty() && !zielAufDiesemServer(req_.header("Destination"), host)) {
    fehlerText(502, "Ziel liegt auf einem anderen Server");
    return;
  }
  PfadFehler f;
  auto zielPfad = pfadAusZiel(req_.header("Destination"), prefix_, f);
  if (!zielPfad) {
    if (f == PfadFehler::ausserhalb) fehlerText(502, "Ziel liegt außerhalb der Freigabe");
    else if (f == PfadFehler::verborgen) fehlerText(403, "Zugriff verweigert");
    else fehlerText(400, "ungültiges Ziel");
    return;
  }
  std::string tiefe = klein(trimLeer(req_.header("Depth")));
  bool tief = true;
  // Depth 0 on a folder copies only the folder itself, without members, because ordnerKopieren is
  // called with tief false.
  if (tiefe == "0") tief = false;
  else if (!tiefe.empty() && tiefe != "infinity") {
    fehlerText(400, "ungültige Depth");
    return;
  }
  if (verschieben && !tief && quelle.sammlung) {
    fehlerText(400, "Ordner werden nur ganz verschoben (Depth: infinity)");
    return;
  }
  std::string ueber = trimLeer(req_.header("Overwrite"));
  if (!ueber.empty() && ueber != "T" && ueber != "F" && ueber != "t" && ueber != "f") {
    fehlerText(400, "ungültiges Overwrite");
    return;
  }
  // An absent Overwrite counts as "T".
  bool ueberschreiben = ueber != "F" && ueber != "f";
  std::string von = pfad_.schluessel(), nach = zielPfad->schluessel();
  // Copying or moving the root, onto the root, or into one's own subtree or parent is refused.
  // Copying /a to /a/b, for example, would recurse into its own copy.
  if (quelle.wurzel || zielPfad->istWurzel() || unter(nach, von) || unter(von, nach)) {
    fehlerText(403, "Quelle und Ziel überschneiden sich");
    return;
  }
  Eintrag ziel = wurzel_.aufloesen(*zielPfad);
  if (!ziel.elternDa) {
    fehlerText(409, "Übergeordneter Ordner fehlt");
    return;
  }
  if (ziel.existiert && !ueberschreiben) {
    fehlerText(412, "Ziel existiert bereits");
    return;
  }
  // The If header first (412), then the locks (423).
  if (!ifErfuellt()) return;
  if (verschieben && !sperrenFrei(pfad_, quelle.sammlung, true)) return;
  if (!sperrenFrei(*zielPfad, ziel.sammlung, true)) return;
  // Whatever holds the target name (a symbolic link too) is moved aside under a hidden
  // name first and removed only once the new content is in place; a failure puts it
  // back, so an overwrite that fails loses nothing.
  bool hatteZiel = ziel.existiert;
  std::string beiseite;
  bool beiseiteOrdner = false;
  struct stat vorher {};
  // Unlike the check above, this looks at the raw name without following links, so it also finds
  // entries the resolved Eintrag may not report, such as a symbolic link.
  if (::fstatat(ziel.eltern.get(), ziel.name.c_str(), &vorher, AT_SYMLINK_NOFOLLOW) == 0) {
    if (!ueberschreiben) {
      fehlerText(412, "Ziel existiert bereits");
      return;
    }
    beiseite = tempName();
    beiseiteOrdner = S_ISDIR(vorher.st_mode);
    if (::renameat(ziel.eltern.get(), ziel.name.c_str(), ziel.eltern.get(), beiseite.c_str()) != 0) {
      // ENOENT or ENOTDIR would read as a missing parent, so that 409 is turned into 500.
      int s = statusFuer(errno) == 409 ? 500 : statusFuer(errno);
      fehlerText(s, meldungFuer(s));
      return;
    }
  }
  int r = 0;
  bool zielFertig = false;
  bool umbenannt = false;
  if (verschieben) {
    // A move is first tried as a single rename. EXDEV falls back to a full copy (always deep)
    // followed by removal of the source; any other error fails the move.
    if (::renameat(quelle.eltern.get(), quelle.name.c_str(), ziel.eltern.get(), ziel.name.c_str()) == 0) {
      zielFertig = umbenannt = true;
    } else if (errno == EXDEV) {
      // Another file system below the folder: copy, then remove the source.
      r = quelle.sammlung ? ordnerKopieren(quelle.eltern.get(), quelle.name, ziel.eltern.get(), ziel.name, true)
                          : dateiKopieren(quelle.eltern.get(), quelle.name, ziel.eltern.get(), ziel.name);
      if (r == 0) zielFertig = true;
    } else {
      r = errno;
    }
  } else {
    r = quelle.sammlung ? ordnerKopieren(quelle.eltern.get(), quelle.name, ziel.eltern.get(), ziel.name, tief)
                        : dateiKopieren(quelle.eltern.get(), quelle.name, ziel.eltern.get(), ziel.name);
    zielFertig = r == 0;
  }
  if (!zielFertig) {
    // A half-made copy goes (unless the name was taken meanwhile by someone else), the
    // old target comes back.
    struct stat st {};
    // EEXIST means the name was taken by someone else in the meantime, so that entry is left
    // alone. Any other leftover is the half-made copy and is removed.
    if (r != EEXIST && ::fstatat(ziel.eltern.get(), ziel.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
      (void)entfernen(ziel.eltern.get(), ziel.name, S_ISDIR(st.st_mode));
    if (!beiseite.empty()) (void)::renameat(ziel.eltern.get(), beiseite.c_str(), ziel.eltern.get(), ziel.name.c_str());
    int s = statusFuer(r) == 409 ? 500 : statusFuer(r);
    fehlerText(s, meldungFuer(s));
    return;
  }
  // The old target is removed only once the new content is in place, and a failure here is ignored
  // because the operation has already succeeded.
  if (!beiseite.empty()) (void)entfernen(ziel.eltern.get(), beiseite, beiseiteOrdner);
  // The old target's properties and locks go before the source's properties are moved or copied
  // onto the target.
  propsLoeschen(propsOrt(ziel));
  sperren_.entfernenUnter(ordner_, nach);
  if (verschieben) {
    if (umbenannt) {
      propsVerschieben(propsOrt(quelle), propsOrt(ziel));
    } else {
      (void)propsKopieren(propsOrt(quelle), propsOrt(ziel));
      r = entfernen(quelle.eltern.get(), quelle.name, quelle.sammlung);
      // After move-by-copy, the source's properties are removed only when the source itself is
      // gone.
      if (r == 0) propsLoeschen(propsOrt(quelle));
    }
    if (r == 0) sperren_.entfernenUnter(ordner_, von);
  } else {
    (void)propsKopieren(propsOrt(quelle), propsOrt(ziel));
  }
  // r can still be nonzero only after a move by copy whose source could not be removed.
  if (r != 0) {
    // The copy is complete; only the source could not be removed.
    int s = statusFuer(r) == 409 ? 500 : statusFuer(r);
    fehlerText(s, meldungFuer(s));
    return;
  }
  // 204 when something was replaced, 201 when the target is new.
  res_.status(hatteZiel ? 204 : 201);
}

}  // namespace orvana::dav
