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
#include "core/vorlagen.hpp"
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

// The grid is rendered on every page view and tile change: its data is built with
// Ansicht, which takes the values by move (Daten copies each one again per level).
Ansicht kachelDaten(KachelAnsicht& k) {
  Ansicht d;
  d.reservieren(8);
  d.text("Label", std::move(k.Label))
      .text("Href", urlAttribut(ziel(k.URL, k.Login)))
      .text("Klasse", klasse(k.Groesse))
      .text("Index", std::to_string(k.Index))
      .schalter("HatIcon", !k.Icon.empty())
      .text("Icon", urlAttribut(k.Icon))
      .schalter("HatBild", !k.Bild.empty())
      .text("Bild", urlAttribut(k.Bild));
  return d;
}

Ansicht gridDaten(const std::vector<Kachel>& kacheln) {
  std::vector<Ansicht> gruppen;
  for (auto& g : gruppiereKacheln(kacheln)) {
    std::vector<Ansicht> ks;
    ks.reserve(g.Kacheln.size());
    for (auto& k : g.Kacheln) ks.push_back(kachelDaten(k));
    Ansicht gd;
    gd.text("Nummer", g.Nummer).text("Cols", std::to_string(g.Cols)).liste("Kacheln", std::move(ks));
    gruppen.push_back(std::move(gd));
  }
  Ansicht d;
  d.liste("Gruppen", std::move(gruppen));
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
  Ansicht d;
  d.text("Service", ServiceName()).text("Benutzer", benutzer).text("Grid", gridHtml(board->kacheln));
  htmlAntwort(res, rendern("board/seite", d));
}

}  // namespace orvana
