// The tile endpoints under "/api/kachel": add, editor, update, move, delete, grid.
// Each change loads the whole list, changes it and stores it whole; every answer is the
// grid as stored (renderGrid), so the page always shows what the database holds.
#include <limits>
#include <optional>
#include <string>

#include "auth/sitzung.hpp"
#include "board/handler.hpp"
#include "core/antwort.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "storage/datenbank.hpp"

namespace orvana {

int64_t indexLesen(std::string_view s) {
  size_t i = 0;
  bool negativ = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    negativ = s[i] == '-';
    ++i;
  }
  if (i == s.size()) return 0;
  for (size_t j = i; j < s.size(); ++j)
    if (s[j] < '0' || s[j] > '9') return 0;
  // Collected as a negative number so that the smallest value fits; an overflow
  // saturates at the limit on the value's side.
  constexpr int64_t MIN = std::numeric_limits<int64_t>::min();
  constexpr int64_t MAX = std::numeric_limits<int64_t>::max();
  int64_t wert = 0;
  for (; i < s.size(); ++i) {
    int d = s[i] - '0';
    if (wert < (MIN + d) / 10) return negativ ? MIN : MAX;
    wert = wert * 10 - d;
  }
  if (negativ) return wert;
  return wert == MIN ? MAX : -wert;
}

namespace {

constexpr const char* GESPERRT = "Bearbeiten gesperrt – als Admin über das Zahnrad freischalten.";

// The checks every tile endpoint starts with: a current user, and for changes the
// session's edit unlock. Answers the refusal and returns "" when a check fails.
std::string pruefen(Request& req, Response& res, bool aendert) {
  std::string benutzer = BenutzerAktuell(req);
  if (benutzer.empty()) {
    textFehler(res, 401, "nicht angemeldet");
    return "";
  }
  if (aendert && !IstSudo(req)) {
    textFehler(res, 403, GESPERRT);
    return "";
  }
  return benutzer;
}

bool imBereich(int64_t i, const Board& b) { return i >= 0 && static_cast<uint64_t>(i) < b.kacheln.size(); }

// Loads the list; on failure answers 500 "interner Fehler" (with the log line where the
// endpoint writes one) and returns nothing.
std::optional<Board> laden(const std::string& benutzer, Response& res, bool loggen) {
  auto board = BoardLaden(benutzer);
  if (board) return std::move(*board);
  if (loggen) logZeile("board laden (" + benutzer + "): " + board.error().meldung);
  textFehler(res, 500, "interner Fehler");
  return std::nullopt;
}

// Stores a changed list (a board imported as null that is changed is a list again); on
// failure answers 500 "interner Fehler" and returns false.
bool speichern(const std::string& benutzer, Board& b, Response& res, bool loggen) {
  b.istNull = false;
  auto r = BoardSpeichern(benutzer, b);
  if (r) return true;
  if (loggen) logZeile("board speichern (" + benutzer + "): " + r.error().meldung);
  textFehler(res, 500, "interner Fehler");
  return false;
}

}  // namespace

void KachelHinzu(Request& req, Response& res) {
  std::string benutzer = pruefen(req, res, true);
  if (benutzer.empty()) return;
  Kachel k;
  k.Label = trimLeer(req.formWert("label"));
  k.URL = trimLeer(req.formWert("url"));
  k.Icon = trimLeer(req.formWert("icon"));
  k.Bild = trimLeer(req.formWert("bild"));
  k.Gruppe = trimLeer(req.formWert("gruppe"));
  k.Login = trimLeer(req.formWert("login"));
  k.Groesse = req.formWert("groesse");  // stored as sent; unknown sizes show as "mittel"
  // A tile needs a caption and a target; without them the board stays as it is.
  if (!k.Label.empty() && !k.URL.empty()) {
    auto board = laden(benutzer, res, true);
    if (!board) return;
    board->kacheln.push_back(std::move(k));
    if (!speichern(benutzer, *board, res, true)) return;
  }
  renderGrid(res, benutzer);
}

void KachelForm(Request& req, Response& res) {
  std::string benutzer = pruefen(req, res, false);
  if (benutzer.empty()) return;
  int64_t i = indexLesen(req.queryWert("i"));
  auto board = laden(benutzer, res, false);
  if (!board) return;
  if (!imBereich(i, *board)) {
    renderGrid(res, benutzer);
    return;
  }
  const Kachel& k = board->kacheln[static_cast<size_t>(i)];
  Daten kd;
  kd.set("Label", k.Label);
  kd.set("URL", k.URL);
  kd.set("Icon", k.Icon);
  kd.set("Gruppe", k.Gruppe);
  kd.set("Groesse", k.Groesse);
  kd.set("Bild", k.Bild);
  kd.set("Login", k.Login);
  // The stored size is marked; an empty size counts as "mittel", an unknown one marks
  // nothing (the browser then shows the first option).
  static const std::pair<const char*, const char*> GROESSEN[] = {
      {"klein", "Klein"},           {"mittel", "Mittel"},       {"breit", "Breit"},
      {"gross", "Groß"},            {"sehr-breit", "Sehr breit"}, {"sehr-lang", "Sehr lang"},
      {"sehr-gross", "Sehr groß"}};
  std::string gewaehlt = k.Groesse.empty() ? "mittel" : k.Groesse;
  Liste optionen;
  for (const auto& [wert, text] : GROESSEN) {
    Daten o;
    o.set("Wert", wert);
    o.set("Text", text);
    o.set("Gewaehlt", gewaehlt == wert);
    optionen.push_back(o);
  }
  Daten d;
  d.set("I", std::to_string(i));
  d.set("K", kd);
  d.set("Groessen", optionen);
  seiteRendern(res, "board/bearbeiten", d);
}

void KachelUpdate(Request& req, Response& res) {
  std::string benutzer = pruefen(req, res, true);
  if (benutzer.empty()) return;
  int64_t i = indexLesen(req.formWert("i"));
  auto board = laden(benutzer, res, false);
  if (!board) return;
  if (!imBereich(i, *board)) {
    renderGrid(res, benutzer);
    return;
  }
  auto& liste = board->kacheln;
  Kachel& k = liste[static_cast<size_t>(i)];
  k.Label = trimLeer(req.formWert("label"));
  k.URL = trimLeer(req.formWert("url"));
  k.Icon = trimLeer(req.formWert("icon"));
  k.Bild = trimLeer(req.formWert("bild"));
  k.Login = trimLeer(req.formWert("login"));
  k.Groesse = req.formWert("groesse");
  // Taking another tile's code swaps places: every tile holding the new code gets the
  // old one. Codes compare as plain text ("1.0" and "01.0" differ).
  std::string neu = trimLeer(req.formWert("gruppe"));
  std::string alt = k.Gruppe;
  if (!neu.empty() && neu != alt) {
    for (size_t j = 0; j < liste.size(); ++j)
      if (j != static_cast<size_t>(i) && liste[j].Gruppe == neu) liste[j].Gruppe = alt;
  }
  k.Gruppe = neu;
  if (!speichern(benutzer, *board, res, false)) return;
  renderGrid(res, benutzer);
}

void KachelMove(Request& req, Response& res) {
  std::string benutzer = pruefen(req, res, true);
  if (benutzer.empty()) return;
  int64_t i = indexLesen(req.formWert("i"));
  std::string dir = req.formWert("dir");
  auto board = laden(benutzer, res, false);
  if (!board) return;
  // The partner is computed only for an index inside the list, so i ± 1 cannot overflow.
  if (imBereich(i, *board)) {
    int64_t j = dir == "hoch" ? i - 1 : dir == "runter" ? i + 1 : i;
    if (imBereich(j, *board)) {
      std::swap(board->kacheln[static_cast<size_t>(i)], board->kacheln[static_cast<size_t>(j)]);
      if (!speichern(benutzer, *board, res, false)) return;
    }
  }
  renderGrid(res, benutzer);
}

void KachelLoeschen(Request& req, Response& res) {
  std::string benutzer = pruefen(req, res, true);
  if (benutzer.empty()) return;
  int64_t i = indexLesen(req.formWert("index"));
  auto board = laden(benutzer, res, false);
  if (!board) return;
  if (imBereich(i, *board)) {
    board->kacheln.erase(board->kacheln.begin() + i);
    if (!speichern(benutzer, *board, res, false)) return;
  }
  renderGrid(res, benutzer);
}

void KachelGrid(Request& req, Response& res) {
  std::string benutzer = pruefen(req, res, false);
  if (benutzer.empty()) return;
  renderGrid(res, benutzer);
}

}  // namespace orvana
