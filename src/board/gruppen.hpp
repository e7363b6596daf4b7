#pragma once
// From the stored tile list to the blocks the board shows: group codes, block widths
// and the view records the board templates render.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "board/kachel.hpp"

namespace orvana {

// A tile as the templates see it: the tile's fields plus its 0-based position in the
// stored list, which the move, edit and delete controls send back.
struct KachelAnsicht : Kachel {
  int Index = 0;
};

// A sorting entry: the tile and the rank from its group code.
struct eintrag {
  KachelAnsicht ka;
  int64_t ordnung = 0;
};

// One block: the group name, its width in grid columns (1, 2, 4, 6 or 8) and its
// tiles in display order.
struct GruppeAnsicht {
  std::string Nummer;
  int Cols = 1;
  std::vector<KachelAnsicht> Kacheln;
};

struct GruppenCode {
  std::string gruppe;
  int64_t ordnung = 0;
};

// "rank.group" -> group and rank; lenient, never fails ("1.0" -> "0", 1; "abc" -> "abc", 0).
GruppenCode codeParsen(std::string_view code);

// Grid columns a tile of this size needs in its block; unknown sizes count as "mittel".
int spanCols(std::string_view groesse);

// Blocks sorted by group name (byte order), tiles by rank; equal ranks keep stored order.
std::vector<GruppeAnsicht> gruppiereKacheln(const std::vector<Kachel>& kacheln);

}  // namespace orvana
