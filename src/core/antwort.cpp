/*
 * Small helpers that fill a Response for handlers: a plain-text error, an HTML page, a redirect
 * with Location and a link note, and a test for htmx requests.
 */
#include "core/antwort.hpp"

#include "core/text.hpp"

namespace orvana {

void textFehler(Response& res, int status, std::string_view meldung) {
  res.setHeader("Content-Type", "text/plain; charset=utf-8");
  res.setHeader("X-Content-Type-Options", "nosniff");
  res.status(status);
  res.schreibe(meldung);
  res.schreibe("\n");
}

void htmlAntwort(Response& res, std::string_view html, int status) {
  res.setHeader("Content-Type", "text/html; charset=utf-8");
  res.status(status);
  res.schreibe(html);
}

void umleiten(Request& req, Response& res, const std::string& ziel, int status) {
  res.setHeader("Location", ziel);
  res.status(status);
  if (req.methode() == "GET" || req.methode() == "HEAD") {
    res.setHeader("Content-Type", "text/html; charset=utf-8");
    // The target is HTML-escaped before it goes into href, so a quote in it cannot end the
    // attribute.
    res.schreibe("<a href=\"" + htmlEscape(ziel) + "\">" + statusText(status) + "</a>.\n\n");
  }
}

bool istHtmx(Request& req) { return req.header("HX-Request") == "true"; }

}  // namespace orvana
