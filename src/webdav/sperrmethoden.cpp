// LOCK and UNLOCK.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/text.hpp"
#include "webdav/dateisystem.hpp"
#include "webdav/handler.hpp"

namespace orvana::dav {

namespace {

// Locks last at most an hour unless refreshed: a client that vanished must not keep a
// file locked for long, as nobody else can release it.
constexpr int64_t MAX_TIMEOUT = 3600;

// The Timeout header lists alternatives separated by commas, and the first usable one wins.
// "Infinite" and values that are too large are capped at MAX_TIMEOUT. Zero, non-digits, an empty
// number or more than 12 digits are skipped; the digit limit keeps stoll in range. Examples:
// "Second-abc, Second-600" gives 600, "Second-7200" gives 3600, and a missing header gives 3600.
int64_t timeoutLesen(const std::string& kopf) {
  for (auto teil : teile(kopf, ',')) {
    teil = trimLeer(teil);
    if (gleichOhneFall(teil, "Infinite")) return MAX_TIMEOUT;
    if (teil.size() > 7 && gleichOhneFall(teil.substr(0, 7), "Second-")) {
      std::string z = teil.substr(7);
      if (z.empty() || z.size() > 12 || z.find_first_not_of("0123456789") != std::string::npos) continue;
      int64_t s = std::stoll(z);
      if (s <= 0) continue;
      return s > MAX_TIMEOUT ? MAX_TIMEOUT : s;
    }
  }
  return MAX_TIMEOUT;
}

}  // namespace

// The body is read first. An empty body asks to refresh a lock named in the If header, and any
// other body must be a lockinfo that requests a new lock.
void DavAnfrage::sperren() {
  int64_t timeout = timeoutLesen(req_.header("Timeout"));
  XmlKnoten body;
  bool leer;
  if (!xmlKoerper(body, leer)) return;
  // Both the refresh and the new lock answer with a Lock-Token header and a lockdiscovery that
  // describes the single lock concerned.
  auto antworten = [&](const DavSperre& s, int status) {
    res_.setHeader("Content-Type", "application/xml; charset=utf-8");
    res_.setHeader("Lock-Token", "<" + s.token + ">");
    res_.status(status);
    res_.schreibe("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<D:prop xmlns:D=\"DAV:\"><D:lockdiscovery>" +
                  aktiveSperre(s) + "</D:lockdiscovery></D:prop>\n");
  };

  if (leer) {
    // A refresh names its lock in the If header.
    if (tokens_.empty()) {
      fehlerText(400, "Lock-Token fehlt im If-Header");
      return;
    }
    // Each token from the If header is tried in turn. The first one that names a lock covering
    // this path is refreshed, and if none does the answer is 412.
    for (const auto& t : tokens_) {
      if (auto s = sperren_.auffrischen(ordner_, t, pfad_.schluessel(), timeout)) {
        antworten(*s, 200);
        return;
      }
    }
    fehlerText(412, "Keine passende Sperre");
    return;
  }

  if (!body.ist(DAV_NS, "lockinfo")) {
    fehlerText(400, "lockinfo erwartet");
    return;
  }
  auto* scope = body.kind(DAV_NS, "lockscope");
  auto* typ = body.kind(DAV_NS, "locktype");
  if (!scope || !typ || !typ->kind(DAV_NS, "write")) {
    fehlerText(400, "lockscope und locktype write erwartet");
    return;
  }
  // When both elements are present, exclusive wins over shared.
  bool exklusiv = scope->kind(DAV_NS, "exclusive") != nullptr;
  if (!exklusiv && !scope->kind(DAV_NS, "shared")) {
    fehlerText(400, "lockscope exclusive oder shared erwartet");
    return;
  }
  // The check ignores case. A missing Depth header counts as infinity, because only "0" makes the
  // lock depth-0.
  std::string tiefe = klein(trimLeer(req_.header("Depth")));
  if (!tiefe.empty() && tiefe != "0" && tiefe != "infinity") {
    fehlerText(400, "ungültige Depth");
    return;
  }
  Eintrag e = wurzel_.aufloesen(pfad_);
  if (!e.elternDa) {
    fehlerText(409, "Übergeordneter Ordner fehlt");
    return;
  }
  // A new empty resource joins its parent folder: that needs the folder's lock token.
  if (!ifErfuellt()) return;
  if (!e.existiert && !sperrenFrei(pfad_, false, true)) return;

  DavSperre neu;
  neu.token = neuesToken();
  neu.ordner = ordner_;
  neu.pfad = pfad_.schluessel();
  neu.exklusiv = exklusiv;
  neu.unendlich = tiefe != "0";
  if (auto* owner = body.kind(DAV_NS, "owner")) neu.owner = xmlSchreiben(*owner);
  neu.timeout = timeout;
  // On a conflict the new lock is not stored, and the answer is 423.
  auto r = sperren_.anlegen(neu);
  if (!r) {
    res_.setHeader("Content-Type", "application/xml; charset=utf-8");
    res_.status(423);
    res_.schreibe("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<D:error xmlns:D=\"DAV:\"><D:no-conflicting-lock/></D:error>\n");
    return;
  }
  int status = 200;
  // The file is created only after the lock is granted, so a refused lock never leaves a file
  // behind. If creation fails, the new lock is released again. O_EXCL turns a name that appeared
  // since the lookup into a 409, and O_NOFOLLOW refuses a symbolic link in place of the name.
  if (!e.existiert) {
    // Locking an unmapped URL makes an empty file (RFC 4918 7.3).
    int fd = ::openat(e.eltern.get(), e.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
      int err = errno;
      sperren_.freigeben(ordner_, neu.token, neu.pfad);
      if (err == EEXIST) {
        fehlerText(409, "Name belegt");
        return;
      }
      int s = statusFuer(err);
      fehlerText(s, meldungFuer(s));
      return;
    }
    ::close(fd);
    status = 201;
  }
  // The answer uses the stored copy, so it shows the lock's deadline from the table.
  antworten(*r, status);
}

// The Lock-Token header must be a token in angle brackets with at least one character between
// them. If no lock with that token covers the request path, the answer is 409; on success it is
// 204.
void DavAnfrage::entsperren() {
  std::string t = trimLeer(req_.header("Lock-Token"));
  if (t.size() < 3 || t.front() != '<' || t.back() != '>') {
    fehlerText(400, "Lock-Token fehlt");
    return;
  }
  t = t.substr(1, t.size() - 2);
  if (!sperren_.freigeben(ordner_, t, pfad_.schluessel())) {
    res_.setHeader("Content-Type", "application/xml; charset=utf-8");
    res_.status(409);
    res_.schreibe("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<D:error xmlns:D=\"DAV:\"><D:lock-token-matches-request-uri/></D:error>\n");
    return;
  }
  res_.status(204);
}

}  // namespace orvana::dav
