/*
 * Serves the compiled-in files under "/static/". The bare folder path lists every embedded name as
 * a link, and a single file name is delivered with its bytes, size and name. Anything else,
 * including a name that contains a slash, is answered with 404.
 */
#include "core/statisch.hpp"

#include "core/antwort.hpp"
#include "core/assets.hpp"
#include "core/ausliefern.hpp"
#include "core/text.hpp"

namespace orvana {

void StatischeDatei(Request& req, Response& res) {
  const std::string praefix = "/static/";
  if (!req.pfad().starts_with(praefix)) {
    textFehler(res, 404, "404 page not found");
    return;
  }
  std::string name = req.pfad().substr(praefix.size());
  if (name.empty()) {
    // The folder itself: a plain list of links, as a file server lists a directory.
    std::string html = "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n";
    for (const auto& n : eingebetteteNamen("static/"))
      html += "<a href=\"" + htmlEscape(pfadSegmentEscape(n)) + "\">" + htmlEscape(n) + "</a>\n";
    html += "</pre>\n";
    htmlAntwort(res, html);
    return;
  }
  // Only top-level entries of the embedded static tree are served; deeper paths are refused.
  if (name.find('/') != std::string::npos) {
    textFehler(res, 404, "404 page not found");
    return;
  }
  auto inhalt = eingebettet("static/" + name);
  if (!inhalt) {
    textFehler(res, 404, "404 page not found");
    return;
  }
  Inhalt in;
  in.speicher = *inhalt;
  in.groesse = inhalt->size();
  in.name = name;
  inhaltAusliefern(req, res, in);
}

}  // namespace orvana
