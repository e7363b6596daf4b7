// PROPFIND and PROPPATCH.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <functional>
#include <optional>
#include <ostream>

#include "core/ausliefern.hpp"
#include "core/text.hpp"
#include "webdav/dateisystem.hpp"
#include "webdav/eigenschaften.hpp"
#include "webdav/handler.hpp"

namespace orvana::dav {

namespace {

// The live properties, in the order allprop and propname list them; PROPPATCH refuses any change
// to these names.
const char* const LIVE[] = {"creationdate", "displayname",    "getcontentlength", "getcontenttype", "getetag",
                            "getlastmodified", "resourcetype", "supportedlock",    "lockdiscovery"};

// True only for a name in the DAV: namespace that appears in LIVE; the same local name in another
// namespace is a dead property.
bool istLive(std::string_view ns, std::string_view name) {
  if (ns != DAV_NS) return false;
  for (auto l : LIVE)
    if (name == l) return true;
  return false;
}

// RFC 1123 date without a formatter object per call (listings write thousands).
std::string httpZeit(std::time_t t) {
  // The tables are indexed by tm_wday (0 is Sunday) and tm_mon (0 is January) as gmtime_r fills
  // them. The names are fixed English, independent of the locale.
  static const char* const tage[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const monate[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm tm{};
  gmtime_r(&t, &tm);
  char b[40];
  std::snprintf(b, sizeof b, "%s, %02d %s %04d %02d:%02d:%02d GMT", tage[tm.tm_wday], tm.tm_mday, monate[tm.tm_mon],
                tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return b;
}

// creationdate in UTC as year-month-dayThour:minute:secondZ; gmtime_r keeps it independent of the
// local time zone.
std::string rfc3339(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char b[32];
  std::strftime(b, sizeof b, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return b;
}

// One resource as PROPFIND sees it.
struct Ressource {
  DavPfad pfad;
  PropsOrt props;
  int store = -2;  // the folder's property store when already open (-1: none), -2: look it up
  std::string name;  // display name
  struct stat st {};
  bool sammlung = false;
};

// Collects the answer and switches to a chunked stream once it grows large, so a deep
// listing is never held in memory as a whole.
class Multistatus {
 public:
  // The XML prolog and the opening multistatus element are buffered first; nothing reaches res_
  // until the buffer hits 256 KiB or ende() is called.
  explicit Multistatus(Response& res) : res_(res) {
    puffer_ = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<D:multistatus xmlns:D=\"DAV:\">";
  }
  void add(const std::string& s) {
    puffer_ += s;
    // Reaching 256 KiB sends and clears the buffer. A listing of 300 KiB therefore goes out as one
    // block of at least 256 KiB, and the rest follows in ende().
    if (puffer_.size() >= 256 * 1024) leeren();
  }
  void ende() {
    puffer_ += "</D:multistatus>\n";
    // Once streaming has begun, the closing tag has to go down the same stream. An answer that
    // never reached the threshold is instead written in one piece with status 207.
    if (strom_ || gestartet_) {
      leeren();
      if (strom_) strom_->flush();
      return;
    }
    res_.setHeader("Content-Type", "application/xml; charset=utf-8");
    res_.status(207);
    res_.schreibe(puffer_);
  }

 private:
  void leeren() {
    // Headers and status can be set only before the stream begins, so they are set on the first
    // flush alone, and streamBeginnen gets no length.
    if (!gestartet_) {
      res_.setHeader("Content-Type", "application/xml; charset=utf-8");
      res_.status(207);
      strom_ = res_.streamBeginnen(-1);
      gestartet_ = true;
    }
    if (strom_) strom_->write(puffer_.data(), static_cast<std::streamsize>(puffer_.size()));
    puffer_.clear();
  }
  Response& res_;
  std::string puffer_;
  std::ostream* strom_ = nullptr;
  bool gestartet_ = false;
};

}  // namespace

// Sends one response for the resource and, for a collection, for its members down to Depth. The
// body chooses all properties, names only, or a listed set.
void DavAnfrage::propfind() {
  Eintrag e = wurzel_.aufloesen(pfad_);
  if (!e.existiert) {
    fehlerText(404, "404 page not found");
    return;
  }
  // Depth is trimmed and lower-cased. A missing header means infinity, and any value other than 0,
  // 1 or infinity gets a 400.
  std::string tiefeKopf = klein(trimLeer(req_.header("Depth")));
  int tiefe;  // -1: infinity
  if (tiefeKopf == "0") tiefe = 0;
  else if (tiefeKopf == "1") tiefe = 1;
  else if (tiefeKopf.empty() || tiefeKopf == "infinity") tiefe = -1;
  else {
    fehlerText(400, "ungültige Depth");
    return;
  }
  XmlKnoten body;
  bool leer;
  // xmlKoerper has already written its own error answer, so a false return just ends the method.
  if (!xmlKoerper(body, leer)) return;
  // An empty body means allprop. When several are present, propname wins over prop, and prop wins
  // over allprop.
  enum { alle, namen, gewaehlt } art = alle;
  std::vector<std::pair<std::string, std::string>> gewuenscht;
  if (!leer) {
    if (!body.ist(DAV_NS, "propfind")) {
      fehlerText(400, "propfind erwartet");
      return;
    }
    if (body.kind(DAV_NS, "propname")) {
      art = namen;
    } else if (auto* prop = body.kind(DAV_NS, "prop")) {
      art = gewaehlt;
      for (auto* k : prop->elemente()) gewuenscht.emplace_back(k->ns, k->name);
    } else if (!body.kind(DAV_NS, "allprop")) {
      fehlerText(400, "propfind ohne allprop, propname oder prop");
      return;
    }
  }

  Multistatus ms(res_);
  std::string supported =
      "<D:lockentry><D:lockscope><D:exclusive/></D:lockscope><D:locktype><D:write/></D:locktype></D:lockentry>"
      "<D:lockentry><D:lockscope><D:shared/></D:lockscope><D:locktype><D:write/></D:locktype></D:lockentry>";

  // Returns nullopt for a property the resource lacks: the length or content type of a collection,
  // or a name that is not live. An empty string stands for an element without content.
  auto liveWert = [&](const Ressource& r, std::string_view name) -> std::optional<std::string> {
    // creationdate is taken as the earlier of the modification time and the status-change time.
    if (name == "creationdate") return xmlEscape(rfc3339(std::min(r.st.st_mtime, r.st.st_ctime)));
    if (name == "displayname") return xmlEscape(r.name);
    if (name == "getcontentlength") {
      if (r.sammlung) return std::nullopt;
      return std::to_string(r.st.st_size);
    }
    if (name == "getcontenttype") {
      if (r.sammlung) return std::nullopt;
      std::string t = typNachEndung(r.name);
      return xmlEscape(t.empty() ? "application/octet-stream" : t);
    }
    if (name == "getetag") return xmlEscape(etagVon(r.st));
    if (name == "getlastmodified") return httpZeit(r.st.st_mtime);
    if (name == "resourcetype") return r.sammlung ? "<D:collection/>" : "";
    if (name == "supportedlock") return supported;
    if (name == "lockdiscovery") {
      std::string x = lockdiscovery(r.pfad);
      // lockdiscovery() writes the whole element; the value is its content.
      if (x == "<D:lockdiscovery/>") return "";
      // Strips the 17-character "<D:lockdiscovery>" and the 18-character "</D:lockdiscovery>",
      // leaving only the activelock elements.
      return x.substr(17, x.size() - 17 - 18);
    }
    return std::nullopt;
  };
  auto liveElement = [](std::string_view name, const std::string& wert) {
    if (wert.empty()) return "<D:" + std::string(name) + "/>";
    return "<D:" + std::string(name) + ">" + wert + "</D:" + std::string(name) + ">";
  };

  // Builds one D:response: values found go into a 200 propstat, and names not found go into a 404
  // propstat.
  auto antwort = [&](const Ressource& r) {
    std::string gefunden, fehlt;
    std::vector<TotEigenschaft> tot;
    bool totGelesen = false;
    // Dead properties are read at most once per resource, and only when some branch needs them.
    // With store -2, propsLesen opens the store; otherwise the already open folder store is read.
    auto totLaden = [&]() -> std::vector<TotEigenschaft>& {
      if (!totGelesen) {
        tot = r.store == -2 ? propsLesen(r.props) : propsLesenAus(r.store, r.props.name);
        totGelesen = true;
      }
      return tot;
    };
    if (art == gewaehlt) {
      for (const auto& [ns, name] : gewuenscht) {
        // A DAV: name is tried as live first. A live name without a value here, such as
        // getcontentlength of a collection, is reported missing without consulting the dead store;
        // other DAV: names fall through to the dead properties.
        if (ns == DAV_NS) {
          if (auto w = liveWert(r, name)) {
            gefunden += liveElement(name, *w);
            continue;
          }
          if (istLive(ns, name)) {
            fehlt += xmlLeer(ns, name);
            continue;
          }
        }
        bool da = false;
        for (const auto& t : totLaden())
          if (t.ns == ns && t.name == name) {
            gefunden += t.xml;
            da = true;
            break;
          }
        if (!da) fehlt += xmlLeer(ns, name);
      }
    } else {
      // For allprop and propname: each live property that has a value, then every dead one.
      // propname emits only empty elements.
      for (auto l : LIVE) {
        auto w = liveWert(r, l);
        if (!w) continue;
        gefunden += art == namen ? "<D:" + std::string(l) + "/>" : liveElement(l, *w);
      }
      for (const auto& t : totLaden()) gefunden += art == namen ? xmlLeer(t.ns, t.name) : t.xml;
    }
    std::string x = "<D:response><D:href>" + xmlEscape(hrefFuer(prefix_, r.pfad, r.sammlung)) + "</D:href>";
    // The 200 propstat is also written when both lists are empty, so every response carries at
    // least one propstat.
    if (!gefunden.empty() || fehlt.empty())
      x += "<D:propstat><D:prop>" + gefunden + "</D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat>";
    if (!fehlt.empty())
      x += "<D:propstat><D:prop>" + fehlt + "</D:prop><D:status>HTTP/1.1 404 Not Found</D:status></D:propstat>";
    x += "</D:response>";
    ms.add(x);
  };

  // Walks a folder's members; dir is the folder itself.
  std::function<void(int, const DavPfad&, int)> mitgliederAusgeben = [&](int dir, const DavPfad& p, int rest) {
    // The folder's store is opened once and shared by all its members' Ressource entries while the
    // loop runs.
    Fd store = propsStore(dir);
    for (auto& m : mitglieder(dir)) {
      Ressource r;
      r.pfad = p.plus(m.name);
      // A member's properties live in dir's store under the member's own name.
      r.props = {dir, m.name};
      r.store = store.get();
      r.name = m.name;
      r.st = m.st;
      r.sammlung = m.ordner;
      antwort(r);
      // rest counts the levels still to enter: 0 stops after these members, and -1 never reaches
      // 0, so the whole tree is walked. Depth 1 passes 0, which lists subfolders but does not
      // enter them.
      if (m.ordner && rest != 0) {
        // Subfolders are reopened with O_NOFOLLOW, so a link in place of a folder is never
        // descended.
        Fd kind(::openat(dir, m.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (kind) mitgliederAusgeben(kind.get(), r.pfad, rest - 1);
      }
    }
  };

  Ressource selbst;
  selbst.pfad = pfad_;
  selbst.props = propsOrt(e);
  // The root's display name is empty.
  selbst.name = e.wurzel ? "" : e.name;
  selbst.st = e.st;
  selbst.sammlung = e.sammlung;
  antwort(selbst);
  if (e.sammlung && tiefe != 0) {
    // For the root, e.eltern is already the root folder and is duplicated; any other collection is
    // opened by name below its parent.
    Fd dir = e.wurzel ? e.eltern.dup()
                      : Fd(::openat(e.eltern.get(), e.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // Depth 1 maps to rest 0 and infinity maps to -1.
    if (dir) mitgliederAusgeben(dir.get(), pfad_, tiefe == 1 ? 0 : -1);
  }
  ms.ende();
}

// Applies set and remove to the dead properties in document order and answers with one multistatus
// response. The If header and the locks on the resource are checked first.
void DavAnfrage::proppatch() {
  Eintrag e = wurzel_.aufloesen(pfad_);
  if (!e.existiert) {
    fehlerText(404, "404 page not found");
    return;
  }
  // Both checks write their own error answer before returning false.
  if (!ifErfuellt() || !sperrenFrei(pfad_, false, false)) return;
  XmlKnoten body;
  bool leer;
  if (!xmlKoerper(body, leer)) return;
  if (leer || !body.ist(DAV_NS, "propertyupdate")) {
    fehlerText(400, "propertyupdate erwartet");
    return;
  }
  struct Aenderung {
    bool setzen;
    const XmlKnoten* prop;
  };
  std::vector<Aenderung> aenderungen;
  // Elements other than set and remove are skipped. Each child of their prop becomes one change,
  // kept in document order.
  for (auto* op : body.elemente()) {
    bool setzen = op->ist(DAV_NS, "set");
    if (!setzen && !op->ist(DAV_NS, "remove")) continue;
    auto* prop = op->kind(DAV_NS, "prop");
    if (!prop) {
      fehlerText(400, "set/remove ohne prop");
      return;
    }
    for (auto* p : prop->elemente()) aenderungen.push_back({setzen, p});
  }
  // Live properties are the server's: a request touching one changes nothing at all.
  bool verboten = false;
  for (const auto& a : aenderungen)
    if (istLive(a.prop->ns, a.prop->name)) verboten = true;
  PropsOrt ort = propsOrt(e);
  int fehlerStatus = 0;
  if (!verboten) {
    auto props = propsLesen(ort);
    for (const auto& a : aenderungen) {
      // Any existing property with the same name is dropped first. A set therefore replaces it,
      // and a later remove undoes an earlier set in the same request.
      std::erase_if(props, [&](const TotEigenschaft& t) { return t.ns == a.prop->ns && t.name == a.prop->name; });
      if (a.setzen) props.push_back({a.prop->ns, a.prop->name, xmlSchreiben(*a.prop)});
    }
    // All changes go to disk in a single propsSchreiben call, so they take effect together or not
    // at all.
    if (!propsSchreiben(ort, props)) fehlerStatus = 500;
  }
  std::string x = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>" +
                  xmlEscape(hrefFuer(prefix_, pfad_, e.sammlung)) + "</D:href>";
  auto gruppe = [&](const std::string& props, const char* status) {
    if (!props.empty())
      x += "<D:propstat><D:prop>" + props + "</D:prop><D:status>HTTP/1.1 " + status + "</D:status></D:propstat>";
  };
  std::string ok, verb, abh;
  for (const auto& a : aenderungen) {
    std::string leerEl = xmlLeer(a.prop->ns, a.prop->name);
    // When any change names a live property, nothing is applied: the live names get 403 and every
    // other name gets 424.
    if (verboten) (istLive(a.prop->ns, a.prop->name) ? verb : abh) += leerEl;
    else ok += leerEl;
  }
  // A failed write reports every change with 500.
  if (fehlerStatus) gruppe(ok, "500 Internal Server Error");
  else gruppe(ok, "200 OK");
  gruppe(verb, "403 Forbidden");
  gruppe(abh, "424 Failed Dependency");
  x += "</D:response></D:multistatus>\n";
  res_.setHeader("Content-Type", "application/xml; charset=utf-8");
  res_.status(207);
  res_.schreibe(x);
}

}  // namespace orvana::dav
