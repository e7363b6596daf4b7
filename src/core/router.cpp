/*
 * Routes a request by its decoded path. A path that is not in canonical form gets a 301 to the
 * cleaned, re-escaped path with the raw query kept. A subtree root without its slash gets a 301 to
 * the slash form. Otherwise the longest registered pattern wins: patterns ending in '/' match any
 * path under them, and others match only exactly. When nothing matches, the answer is a 404.
 */
#include "core/router.hpp"

#include <vector>

#include "core/antwort.hpp"
#include "core/text.hpp"

namespace orvana {

namespace {
std::string clean(const std::string& p) {
  bool absolut = !p.empty() && p[0] == '/';
  std::vector<std::string> teileAus;
  for (const auto& s : teile(p, '/')) {
    if (s.empty() || s == ".") continue;
    if (s == "..") {
      // A '..' removes the previous segment; at the root of an absolute path it is dropped, and in
      // a relative path it is kept, so /a/../../b cleans to /b.
      if (!teileAus.empty() && teileAus.back() != "..") teileAus.pop_back();
      else if (!absolut) teileAus.push_back("..");
      continue;
    }
    teileAus.push_back(s);
  }
  std::string aus = absolut ? "/" : "";
  for (size_t i = 0; i < teileAus.size(); ++i) {
    if (i) aus += "/";
    aus += teileAus[i];
  }
  if (aus.empty()) aus = absolut ? "/" : ".";
  return aus;
}

// Re-escapes a decoded path for a Location header (like Go's URL.EscapedPath).
std::string pfadEscapen(const std::string& p) {
  std::string aus;
  auto segmente = teile(p, '/');
  for (size_t i = 0; i < segmente.size(); ++i) {
    if (i) aus += "/";
    aus += pfadSegmentEscape(segmente[i]);
  }
  return aus;
}
}  // namespace

std::string pfadBereinigen(const std::string& pfad) {
  if (pfad.empty()) return "/";
  std::string p = pfad[0] == '/' ? pfad : "/" + pfad;
  std::string np = clean(p);
  // A trailing slash survives cleaning, so /a/./b/ becomes /a/b/, which cleans to itself and is
  // not redirected again.
  if (p.back() == '/' && np != "/") np += "/";
  return np;
}

void Router::handle(const std::string& muster, Handler h) { routen_[muster] = std::move(h); }

std::string Router::passendesMuster(const std::string& pfad) const {
  std::string best;
  for (const auto& [m, h] : routen_) {
    // With patterns / and /api/, the path /api/x matches both, and /api/ is chosen because it is
    // longer.
    bool passt = m.back() == '/' ? pfad.starts_with(m) : pfad == m;
    if (passt && m.size() > best.size()) best = m;
  }
  return best;
}

void Router::serve(Request& req, Response& res) const {
  const std::string& pfad = req.pfad();
  std::string sauber = pfadBereinigen(pfad);
  auto mitQuery = [&](const std::string& p) {
    std::string z = pfadEscapen(p);
    if (!req.rohQuery().empty()) z += "?" + req.rohQuery();
    return z;
  };
  if (sauber != pfad) {
    umleiten(req, res, mitQuery(sauber), 301);
    return;
  }
  // A subtree root without its slash is sent to the slash form.
  if (!pfad.ends_with("/") && routen_.count(pfad + "/") && !routen_.count(pfad)) {
    umleiten(req, res, mitQuery(pfad + "/"), 301);
    return;
  }
  std::string m = passendesMuster(pfad);
  if (m.empty()) {
    textFehler(res, 404, "404 page not found");
    return;
  }
  routen_.at(m)(req, res);
}

}  // namespace orvana
