// The board page at "/" and the grid fragment that the tile endpoints answer with.
#include <string>

#include "auth/sitzung.hpp"
#include "board/gruppen.hpp"
#include "board/handler.hpp"
#include "board/kachelfunktionen.hpp"
#include "core/antwort.hpp"
#include "core/log.hpp"
#include "core/service_name.hpp"
#include "core/text.hpp"
#include "storage/datenbank.hpp"

namespace orvana {

std::string urlAttribut(std::string_view url) {
  // Like a template engine's URL normaliser: the reserved and unreserved characters and
  // existing escapes stay, everything else is percent-encoded byte by byte.
  std::string s = sichereURL(url);
  static constexpr char HEX[] = "0123456789abcdef";
  std::string aus;
  aus.reserve(s.size());
  for (unsigned char c : s) {
    bool bleibt = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    switch (c) {
      case '!': case '#': case '$': case '&': case '*': case '+': case ',': case '/':
      case ':': case ';': case '=': case '?': case '@': case '[': case ']':
      case '-': case '.': case '_': case '~': case '%':
        bleibt = true;
        break;
      default:
        break;
    }
    if (bleibt) {
      aus.push_back(static_cast<char>(c));
    } else {
      aus.push_back('%');
      aus.push_back(HEX[c >> 4]);
      aus.push_back(HEX[c & 15]);
    }
  }
  return aus;
}

namespace {

Daten kachelDaten(const KachelAnsicht& k) {
  Daten d;
  d.set("Label", k.Label);
  d.set("Href", urlAttribut(ziel(k.URL, k.Login)));
  d.set("Klasse", klasse(k.Groesse));
  d.set("Index", std::to_string(k.Index));
  d.set("HatIcon", !k.Icon.empty());
  d.set("Icon", urlAttribut(k.Icon));
  d.set("HatBild", !k.Bild.empty());
  d.set("Bild", urlAttribut(k.Bild));
  return d;
}

Daten gridDaten(const std::vector<Kachel>& kacheln) {
  Liste gruppen;
  for (const auto& g : gruppiereKacheln(kacheln)) {
    Liste ks;
    for (const auto& k : g.Kacheln) ks.push_back(kachelDaten(k));
    Daten gd;
    gd.set("Nummer", g.Nummer);
    gd.set("Cols", std::to_string(g.Cols));
    gd.set("Kacheln", ks);
    gruppen.push_back(gd);
  }
  Daten d;
  d.set("Gruppen", gruppen);
  return d;
}

}  // namespace

std::string gridHtml(const std::vector<Kachel>& kacheln) { return rendern("board/grid", gridDaten(kacheln)); }

void renderGrid(Response& res, const std::string& benutzer) {
  auto board = BoardLaden(benutzer);
  if (!board) {
    logZeile("board laden (" + benutzer + "): " + board.error().meldung);
    textFehler(res, 500, "interner Fehler");
    return;
  }
  htmlAntwort(res, gridHtml(board->kacheln));
}

void BoardSeite(Request& req, Response& res) {
  // "/" also receives every path that no other route takes.
  if (req.pfad() != "/") {
    textFehler(res, 404, "404 page not found");
    return;
  }
  std::string benutzer = BenutzerAktuell(req);
  if (benutzer.empty()) {
    umleiten(req, res, "/login", 303);
    return;
  }
  auto board = BoardLaden(benutzer);
  if (!board) {
    logZeile("board laden (" + benutzer + "): " + board.error().meldung);
    textFehler(res, 500, "interner Fehler");
    return;
  }
  Daten d;
  d.set("Service", ServiceName());
  d.set("Benutzer", benutzer);
  d.set("Grid", gridHtml(board->kacheln));
  seiteRendern(res, "board/seite", d);
}

}  // namespace orvana
