// Dispatch and the checks every changing method shares: locks, the If header and the
// HTTP preconditions.
#include "webdav/handler.hpp"

#include <algorithm>

#include "core/antwort.hpp"
#include "core/text.hpp"
#include "webdav/xml.hpp"

namespace orvana::dav {

namespace {

// Upper bound on an XML request body: 1 MiB.
constexpr size_t MAX_XML = 1 << 20;

// Rebuilds a DavPfad from a key in the form schluessel() produces: "/a/b" gives the segments a and
// b, and "/" gives the root.
DavPfad pfadAusSchluessel(const std::string& k) {
  DavPfad p;
  for (auto& s : teile(k, '/'))
    if (!s.empty()) p.segmente.push_back(s);
  return p;
}

// Weak comparison: a leading W/ is ignored on both sides, so W/"x" matches "x". An empty tag never
// matches.
bool etagGleich(std::string a, std::string b) {
  if (a.starts_with("W/")) a = a.substr(2);
  if (b.starts_with("W/")) b = b.substr(2);
  return !a.empty() && a == b;
}

}  // namespace

void DavAnfrage::fehlerText(int status, std::string_view text) { textFehler(res_, status, text); }

void DavAnfrage::ausfuehren() {
  PfadFehler f;
  // A path outside the prefix, or one naming a reserved member, gets a 404; a bad encoding gets a
  // 400.
  auto p = pfadAusUrl(req_.rohPfad(), prefix_, f);
  if (!p) {
    if (f == PfadFehler::ungueltig) fehlerText(400, "ungültiger Pfad");
    else fehlerText(404, "404 page not found");
    return;
  }
  pfad_ = std::move(*p);
  // The account folder is opened afresh for each request, and all later lookups are relative to
  // this descriptor.
  if (!wurzel_.oeffnen(ordner_)) {
    fehlerText(500, "Speicher nicht verfügbar");
    return;
  }
  // The If header is parsed once up front, and its lock tokens are kept in tokens_ for
  // sperrenFrei.
  if (req_.hatHeader("If")) {
    auto listen = ifLesen(req_.header("If"));
    if (!listen) {
      fehlerText(400, "ungültiger If-Header");
      return;
    }
    ifListen_ = std::move(*listen);
    tokens_ = ifTokens(ifListen_);
  }
  const std::string& m = req_.methode();
  if (m == "OPTIONS") optionen();
  else if (m == "GET" || m == "HEAD" || m == "POST") holen();
  else if (m == "PUT") ablegen();
  else if (m == "DELETE") loeschen();
  else if (m == "MKCOL") sammlungAnlegen();
  else if (m == "COPY") kopierenVerschieben(false);
  else if (m == "MOVE") kopierenVerschieben(true);
  else if (m == "PROPFIND") propfind();
  else if (m == "PROPPATCH") proppatch();
  else if (m == "LOCK") sperren();
  else if (m == "UNLOCK") entsperren();
  else {
    res_.setHeader("Allow", "OPTIONS, GET, HEAD, POST, PUT, DELETE, MKCOL, COPY, MOVE, PROPFIND, PROPPATCH, LOCK, UNLOCK");
    fehlerText(405, "Methode nicht erlaubt");
  }
}

void DavAnfrage::optionen() {
  // Class 1 and class 2: plain WebDAV plus locking.
  res_.setHeader("DAV", "1, 2");
  res_.setHeader("MS-Author-Via", "DAV");
  res_.setHeader("Allow", "OPTIONS, GET, HEAD, POST, PUT, DELETE, MKCOL, COPY, MOVE, PROPFIND, PROPPATCH, LOCK, UNLOCK");
  res_.status(200);
}

bool DavAnfrage::sperrenFrei(const DavPfad& p, bool tief, bool mitglied) {
  // Every lock affecting p must have its token among those sent in If. The first lock without one
  // gets a 423 naming its lock root, and the request stops there.
  for (const auto& s : sperren_.betroffen(ordner_, p.schluessel(), tief, mitglied)) {
    if (std::find(tokens_.begin(), tokens_.end(), s.token) != tokens_.end()) continue;
    res_.setHeader("Content-Type", "application/xml; charset=utf-8");
    res_.status(423);
    res_.schreibe("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<D:error xmlns:D=\"DAV:\"><D:lock-token-submitted><D:href>" +
                  xmlEscape(hrefFuer(prefix_, pfadAusSchluessel(s.pfad), false)) +
                  "</D:href></D:lock-token-submitted></D:error>\n");
    return false;
  }
  return true;
}

bool DavAnfrage::ifErfuellt() {
  // With no If header there is nothing that must hold.
  if (ifListen_.empty()) return true;
  // The lists are alternatives, so one list whose conditions all hold is enough. A list tagged
  // with a resource that does not map into the share is skipped instead of failing the request.
  for (const auto& liste : ifListen_) {
    DavPfad ziel = pfad_;
    if (liste.ressource) {
      PfadFehler f;
      auto z = pfadAusZiel(*liste.ressource, prefix_, f);
      if (!z) continue;
      ziel = std::move(*z);
    }
    std::string schluessel = ziel.schluessel();
    std::optional<std::string> etag;
    bool alle = true;
    for (const auto& b : liste.bedingungen) {
      bool wahr;
      if (b.istToken) {
        // A token condition holds when that lock covers the target's key.
        wahr = sperren_.deckt(ordner_, b.wert, schluessel);
      } else {
        // The target's etag is looked up at most once per list, and only when an etag condition
        // needs it. A missing target yields the empty etag, which etagGleich never matches.
        if (!etag) {
          Eintrag e = wurzel_.aufloesen(ziel);
          etag = e.existiert ? etagVon(e.st) : "";
        }
        wahr = etagGleich(b.wert, *etag);
      }
      // Not inverts a single condition, so Not on the etag of a missing resource holds.
      if (b.nicht) wahr = !wahr;
      if (!wahr) {
        alle = false;
        break;
      }
    }
    if (alle) return true;
  }
  fehlerText(412, "Vorbedingung nicht erfüllt");
  return false;
}

bool DavAnfrage::httpBedingungenErfuellt(const Eintrag& e) {
  std::string etag = e.existiert ? etagVon(e.st) : "";
  auto passt = [&](const std::string& kopf) {
    for (auto t : teile(kopf, ',')) {
      t = trimLeer(t);
      // Strong comparison only: a W/ tag never matches, and * matches any existing resource. For
      // example, If-None-Match: * on an existing file fails with 412.
      if (t == "*" ? e.existiert : (!t.starts_with("W/") && t == etag && !etag.empty())) return true;
    }
    return false;
  };
  if (req_.hatHeader("If-Match") && !passt(req_.header("If-Match"))) {
    fehlerText(412, "Vorbedingung nicht erfüllt");
    return false;
  }
  if (req_.hatHeader("If-None-Match") && passt(req_.header("If-None-Match"))) {
    fehlerText(412, "Vorbedingung nicht erfüllt");
    return false;
  }
  return true;
}

bool DavAnfrage::xmlKoerper(XmlKnoten& aus, bool& leer) {
  leer = true;
  if (!req_.hatBody()) return true;
  // A declared length over the bound is refused before a byte is read.
  if (req_.contentLength() > static_cast<int64_t>(MAX_XML)) {
    fehlerText(413, "Anfrage zu groß");
    return false;
  }
  std::string text;
  char puffer[16384];
  std::istream& in = req_.body();
  // Reads in 16 KiB blocks. The final partial read sets failbit, but gcount still holds its bytes,
  // hence the second test. The running check stops a body without a declared length just past 1
  // MiB.
  while (in.read(puffer, sizeof puffer) || in.gcount() > 0) {
    text.append(puffer, static_cast<size_t>(in.gcount()));
    if (text.size() > MAX_XML) {
      fehlerText(413, "Anfrage zu groß");
      return false;
    }
  }
  // A body of only whitespace counts as no body, and leer stays true.
  if (trimLeer(text).empty()) return true;
  leer = false;
  XmlFehler art;
  auto baum = xmlParsen(text, &art);
  if (!baum) {
    // Too many elements is treated as too large (413); too deep or malformed XML gets a 400.
    if (art == XmlFehler::zuViele) fehlerText(413, "zu viele XML-Elemente");
    else if (art == XmlFehler::zuTief) fehlerText(400, "XML zu tief verschachtelt");
    else fehlerText(400, "ungültiges XML");
    return false;
  }
  aus = std::move(*baum);
  return true;
}

// Writes the activelock element for one lock. owner is inserted exactly as stored, and the timeout
// is the number of seconds s.rest() reports as remaining.
std::string DavAnfrage::aktiveSperre(const DavSperre& s) {
  std::string x = "<D:activelock><D:locktype><D:write/></D:locktype><D:lockscope>";
  x += s.exklusiv ? "<D:exclusive/>" : "<D:shared/>";
  x += "</D:lockscope><D:depth>";
  x += s.unendlich ? "infinity" : "0";
  x += "</D:depth>";
  x += s.owner;
  x += "<D:timeout>Second-" + std::to_string(s.rest()) + "</D:timeout>";
  x += "<D:locktoken><D:href>" + xmlEscape(s.token) + "</D:href></D:locktoken>";
  x += "<D:lockroot><D:href>" + xmlEscape(hrefFuer(prefix_, pfadAusSchluessel(s.pfad), false)) + "</D:href></D:lockroot>";
  x += "</D:activelock>";
  return x;
}

std::string DavAnfrage::lockdiscovery(const DavPfad& p) {
  auto liste = sperren_.abdeckend(ordner_, p.schluessel());
  // With no covering lock, the result is exactly "<D:lockdiscovery/>", and propfind compares
  // against this text.
  if (liste.empty()) return "<D:lockdiscovery/>";
  std::string x = "<D:lockdiscovery>";
  for (const auto& s : liste) x += aktiveSperre(s);
  x += "</D:lockdiscovery>";
  return x;
}

}  // namespace orvana::dav
