/*
 * Turns a tile's group code "rank.group" into a group name and a rank, orders tiles into blocks
 * and gives each block's column width. codeSicht parses leniently, using the strict integer reader
 * ganzzahl. anzeigeFolge sorts places whose views point into the tiles' strings, so the tile
 * vector must stay alive and unchanged while they are used. gruppiereKacheln walks the same order
 * and copies tiles into blocks.
 */
#include "board/gruppen.hpp"

#include <algorithm>
#include <limits>

#include "core/text.hpp"

namespace orvana {

namespace {

// An optional sign and one or more ASCII digits, nothing else, within 64 bits.
bool ganzzahl(std::string_view s, int64_t& aus) {
  size_t i = 0;
  bool negativ = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    negativ = s[i] == '-';
    ++i;
  }
  // An empty text or a sign alone is not a number.
  if (i == s.size()) return false;
  // Collected as a negative number so that the smallest int64 fits.
  int64_t wert = 0;
  constexpr int64_t MIN = std::numeric_limits<int64_t>::min();
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c < '0' || c > '9') return false;
    int d = c - '0';
    // Stops before wert*10 - d would fall below MIN. Division truncates toward zero, which rounds
    // the negative MIN + d up, so the test is exact.
    if (wert < (MIN + d) / 10) return false;
    wert = wert * 10 - d;
  }
  if (!negativ) {
    // "9223372036854775808" fits only as a negative number, so without a minus it fails.
    if (wert == MIN) return false;
    wert = -wert;
  }
  aus = wert;
  return true;
}

}  // namespace

GruppenCodeSicht codeSicht(std::string_view code) {
  std::string_view c = trimLeerSicht(code);
  if (c.empty()) return {"0", 0};
  // The last dot splits: in "1.2.x" the rank text "1.2" fails and counts as 0, and the group is
  // "x".
  size_t punkt = c.rfind('.');
  if (punkt == std::string_view::npos) {
    int64_t n;
    // A bare integer is a rank in group "0" ("7" gives "0", 7). Any other text is a group name
    // with rank 0.
    if (ganzzahl(c, n)) return {"0", n};
    return {c, 0};
  }
  int64_t rang = 0;
  if (!ganzzahl(trimLeerSicht(c.substr(0, punkt)), rang)) rang = 0;
  std::string_view gruppe = trimLeerSicht(c.substr(punkt + 1));
  // "3." gives group "0", rank 3.
  if (gruppe.empty()) gruppe = "0";
  return {gruppe, rang};
}

GruppenCode codeParsen(std::string_view code) {
  GruppenCodeSicht s = codeSicht(code);
  return {std::string(s.gruppe), s.ordnung};
}

int spanCols(std::string_view groesse) {
  if (groesse == "klein") return 1;
  if (groesse == "breit" || groesse == "gross") return 4;
  if (groesse == "sehr-breit") return 8;
  if (groesse == "sehr-gross") return 6;
  return 2;  // mittel, sehr-lang and everything unknown
}

std::vector<Platz> anzeigeFolge(const std::vector<Kachel>& kacheln) {
  std::vector<Platz> plaetze;
  plaetze.reserve(kacheln.size());
  for (size_t i = 0; i < kacheln.size(); ++i) {
    GruppenCodeSicht gc = codeSicht(kacheln[i].Gruppe);
    plaetze.push_back({gc.gruppe, gc.ordnung, i});
  }
  // string_view compares bytewise (unsigned) like std::string; stable, so equal ranks
  // keep the stored order.
  std::stable_sort(plaetze.begin(), plaetze.end(), [](const Platz& a, const Platz& b) {
    // Byte order, so group "10" comes before "9".
    if (int v = a.gruppe.compare(b.gruppe); v != 0) return v < 0;
    return a.ordnung < b.ordnung;
  });
  return plaetze;
}

std::vector<GruppeAnsicht> gruppiereKacheln(const std::vector<Kachel>& kacheln) {
  std::vector<GruppeAnsicht> aus;
  for (const Platz& p : anzeigeFolge(kacheln)) {
    // A new block starts whenever the name changes; the sort keeps each group's tiles together.
    if (aus.empty() || aus.back().Nummer != p.gruppe) {
      GruppeAnsicht g;
      g.Nummer = std::string(p.gruppe);
      aus.push_back(std::move(g));
    }
    GruppeAnsicht& g = aus.back();
    KachelAnsicht ka;
    static_cast<Kachel&>(ka) = kacheln[p.index];
    ka.Index = static_cast<int>(p.index);
    // Cols starts at 1 and keeps the widest tile: a "klein" and a "breit" tile give 4.
    g.Cols = std::max(g.Cols, spanCols(ka.Groesse));
    g.Kacheln.push_back(std::move(ka));
  }
  return aus;
}

}  // namespace orvana
