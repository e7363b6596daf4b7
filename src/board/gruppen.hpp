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
// The same as a view into code (or the literal "0"), for the page path.
struct GruppenCodeSicht {
  std::string_view gruppe;
  int64_t ordnung = 0;
};
GruppenCodeSicht codeSicht(std::string_view code);

// Grid columns a tile of this size needs in its block; unknown sizes count as "mittel".
int spanCols(std::string_view groesse);

// A tile's place on the board: its block, its rank there and its index in the list.
struct Platz {
  std::string_view gruppe;  // into the tile's Gruppe, or the literal "0"
  int64_t ordnung = 0;
  size_t index = 0;
};
// Every tile's place in display order: blocks by group name (byte order), tiles by rank;
// equal ranks keep stored order. Tiles of one block are neighbours. The views point into
// kacheln, so the page groups the tiles without copying them.
std::vector<Platz> anzeigeFolge(const std::vector<Kachel>& kacheln);

// The same order as copied blocks.
std::vector<GruppeAnsicht> gruppiereKacheln(const std::vector<Kachel>& kacheln);

}  // namespace orvana
