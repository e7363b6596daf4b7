/*
 * Decides for each request whether it reaches the wrapped handler. AuthMiddleware first refuses
 * requests that zustandAendernd marks as state-changing and fremdeSeite marks as coming from
 * another site. It then answers the root OPTIONS probe itself, passes public paths on, and passes
 * signed-in users on unless a forced password change holds them. Unsigned requests get 401 in mode
 * "authentik" and a login redirect otherwise. The host an Origin is compared with comes from
 * X-Forwarded-Host only when the peer is the trusted proxy.
 */
#include "app/gate.hpp"

#include "auth/sitzung.hpp"
#include "core/antwort.hpp"
#include "core/config.hpp"
#include "core/proxy.hpp"
#include "core/text.hpp"

namespace orvana {

bool istOeffentlich(const std::string& pfad) {
  return pfad == "/login" || pfad == "/api/auth/login" || pfad == "/passwort-vergessen" ||
         pfad == "/passwort-neu" || pfad == "/healthz" || pfad.starts_with("/static/") ||
         pfad.starts_with("/webdav/");
}

namespace {

std::string erwarteterHost(Request& req) {
  if (vomVertrautenProxy(req)) {
    // Only the first comma-separated value counts, trimmed; an empty one falls back to the
    // request's own host.
    std::string fh = trimLeer(teile(req.header("X-Forwarded-Host"), ',')[0]);
    if (!fh.empty()) return fh;
  }
  return req.host();
}

bool zustandAendernd(Request& req) {
  const std::string& p = req.pfad();
  // Every "/api/" path and the test mail count as state-changing whatever the method, so even a
  // cross-site GET to them is refused.
  if (p.starts_with("/api/") || p == "/admin/einstellungen/test") return true;
  const std::string& m = req.methode();
  if (m == "GET" || m == "HEAD" || m == "OPTIONS") return false;
  // Other non-safe methods count, except under "/webdav/", which skips the cross-site check.
  return !p.starts_with("/webdav/");
}

}  // namespace

bool fremdeSeite(Request& req) {
  std::string site = req.header("Sec-Fetch-Site");
  if (site == "cross-site" || site == "same-site") return true;
  // A request with neither a cross-site Sec-Fetch-Site nor an Origin header passes.
  if (!req.hatHeader("Origin")) return false;
  std::string origin = req.header("Origin");
  auto p = origin.find("://");
  if (p == std::string::npos) return true;  // "null" and other opaque origins
  return !gleichOhneFall(origin.substr(p + 3), erwarteterHost(req));
}

Handler AuthMiddleware(Handler next) {
  return [next = std::move(next)](Request& req, Response& res) {
    if (zustandAendernd(req) && fremdeSeite(req)) {
      textFehler(res, 403, "Anfrage von fremder Seite abgelehnt.");
      return;
    }
    const std::string& pfad = req.pfad();
    // The Windows WebDAV client probes the server root with OPTIONS before it mounts
    // "/webdav/"; answering the probe reveals nothing and changes nothing.
    if (req.methode() == "OPTIONS" && pfad == "/") {
      res.setHeader("DAV", "1, 2");
      res.setHeader("MS-Author-Via", "DAV");
      res.setHeader("Allow", "OPTIONS, GET, HEAD, POST");
      return;
    }
    if (istOeffentlich(pfad)) {
      next(req, res);
      return;
    }
    if (!BenutzerAktuell(req).empty()) {
      if (IstPwAendern(req) && pfad != "/passwort-aendern" && pfad != "/logout") {
        umleiten(req, res, "/passwort-aendern", 303);
        return;
      }
      next(req, res);
      return;
    }
    if (Cfg.AuthModus == "authentik") {
      textFehler(res, 401, "nicht angemeldet");
      return;
    }
    umleiten(req, res, "/login", 303);
  };
}

}  // namespace orvana
