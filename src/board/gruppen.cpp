#include "board/gruppen.hpp"

#include <algorithm>
#include <limits>
#include <map>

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
  if (i == s.size()) return false;
  // Collected as a negative number so that the smallest int64 fits.
  int64_t wert = 0;
  constexpr int64_t MIN = std::numeric_limits<int64_t>::min();
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c < '0' || c > '9') return false;
    int d = c - '0';
    if (wert < (MIN + d) / 10) return false;
    wert = wert * 10 - d;
  }
  if (!negativ) {
    if (wert == MIN) return false;
    wert = -wert;
  }
  aus = wert;
  return true;
}

}  // namespace

GruppenCode codeParsen(std::string_view code) {
  std::string c = trimLeer(code);
  if (c.empty()) return {"0", 0};
  size_t punkt = c.rfind('.');
  if (punkt == std::string::npos) {
    int64_t n;
    if (ganzzahl(c, n)) return {"0", n};
    return {c, 0};
  }
  int64_t rang = 0;
  if (!ganzzahl(trimLeer(std::string_view(c).substr(0, punkt)), rang)) rang = 0;
  std::string gruppe = trimLeer(std::string_view(c).substr(punkt + 1));
  if (gruppe.empty()) gruppe = "0";
  return {gruppe, rang};
}

int spanCols(std::string_view groesse) {
  if (groesse == "klein") return 1;
  if (groesse == "breit" || groesse == "gross") return 4;
  if (groesse == "sehr-breit") return 8;
  if (groesse == "sehr-gross") return 6;
  return 2;  // mittel, sehr-lang and everything unknown
}

std::vector<GruppeAnsicht> gruppiereKacheln(const std::vector<Kachel>& kacheln) {
  // std::map orders std::string keys bytewise (unsigned), which is the block order.
  std::map<std::string, std::vector<eintrag>> gruppen;
  for (size_t i = 0; i < kacheln.size(); ++i) {
    GruppenCode gc = codeParsen(kacheln[i].Gruppe);
    eintrag e;
    static_cast<Kachel&>(e.ka) = kacheln[i];
    e.ka.Index = static_cast<int>(i);
    e.ordnung = gc.ordnung;
    gruppen[gc.gruppe].push_back(std::move(e));
  }
  std::vector<GruppeAnsicht> aus;
  aus.reserve(gruppen.size());
  for (auto& [name, eintraege] : gruppen) {
    std::stable_sort(eintraege.begin(), eintraege.end(),
                     [](const eintrag& a, const eintrag& b) { return a.ordnung < b.ordnung; });
    GruppeAnsicht g;
    g.Nummer = name;
    g.Cols = 1;
    g.Kacheln.reserve(eintraege.size());
    for (auto& e : eintraege) {
      g.Cols = std::max(g.Cols, spanCols(e.ka.Groesse));
      g.Kacheln.push_back(std::move(e.ka));
    }
    aus.push_back(std::move(g));
  }
  return aus;
}

}  // namespace orvana
