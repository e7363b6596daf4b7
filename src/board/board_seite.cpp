// The board page at "/" and the grid fragment that the tile endpoints answer with.
#include <algorithm>
#include <array>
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

namespace {

// The characters a URL attribute keeps as they are: the reserved and unreserved ones and
// '%' of existing escapes.
constexpr std::array<bool, 256> URL_BLEIBT = [] {
  std::array<bool, 256> t{};
  for (int c = 'a'; c <= 'z'; ++c) t[c] = true;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = true;
  for (int c = '0'; c <= '9'; ++c) t[c] = true;
  for (unsigned char c : std::string_view("!#$&*+,/:;=?@[]-._~%")) t[c] = true;
  return t;
}();

bool bleibtGanz(std::string_view s) {
  for (unsigned char c : s)
    if (!URL_BLEIBT[c]) return false;
  return true;
}

}  // namespace

std::string urlAttribut(std::string_view url) {
  // Like a template engine's URL normaliser: the reserved and unreserved characters and
  // existing escapes stay, everything else is percent-encoded byte by byte.
  std::string_view s = sichereURLSicht(url);
  static constexpr char HEX[] = "0123456789abcdef";
  std::string aus;
  aus.reserve(s.size());
  for (unsigned char c : s) {
    if (URL_BLEIBT[c]) {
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

// A URL attribute into the tree: most stored addresses come out unchanged and are then
// referenced, not copied.
void urlFeld(Ansicht& d, std::string_view name, std::string_view url) {
  std::string_view sicher = sichereURLSicht(url);
  if (bleibtGanz(sicher)) {
    d.verweis(name, sicher);
  } else {
    d.text(name, urlAttribut(url));
  }
}

// The grid is rendered on every page view and tile change. Its tree refers to the
// loaded tiles (which outlive the render) instead of copying their texts.
Ansicht kachelDaten(const Kachel& k, size_t index) {
  Ansicht d;
  d.reservieren(8);
  d.verweis("Label", k.Label);
  if (k.Login.empty()) {
    urlFeld(d, "Href", k.URL);
  } else {
    d.text("Href", urlAttribut(ziel(k.URL, k.Login)));
  }
  d.verweis("Klasse", klasseSicht(k.Groesse))
      .text("Index", std::to_string(index))
      .schalter("HatIcon", !k.Icon.empty());
  urlFeld(d, "Icon", k.Icon);
  d.schalter("HatBild", !k.Bild.empty());
  urlFeld(d, "Bild", k.Bild);
  return d;
}

Ansicht gridDaten(const std::vector<Kachel>& kacheln) {
  const std::vector<Platz> folge = anzeigeFolge(kacheln);
  std::vector<Ansicht> gruppen;
  for (size_t a = 0; a < folge.size();) {
    // One block: the neighbours with the same group name.
    size_t e = a + 1;
    while (e < folge.size() && folge[e].gruppe == folge[a].gruppe) ++e;
    int cols = 1;
    std::vector<Ansicht> ks;
    ks.reserve(e - a);
    for (size_t i = a; i < e; ++i) {
      const Kachel& k = kacheln[folge[i].index];
      cols = std::max(cols, spanCols(k.Groesse));
      ks.push_back(kachelDaten(k, folge[i].index));
    }
    Ansicht gd;
    gd.reservieren(3);
    gd.verweis("Nummer", folge[a].gruppe).text("Cols", std::to_string(cols)).liste("Kacheln", std::move(ks));
    gruppen.push_back(std::move(gd));
    a = e;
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
  // The grid is rendered straight into the page; its tree refers to board, which lives
  // until the page is done.
  Ansicht d;
  d.text("Service", ServiceName()).text("Benutzer", benutzer).vorlage("Grid", "board/grid", gridDaten(board->kacheln));
  htmlAntwort(res, rendern("board/seite", d));
}

}  // namespace orvana
