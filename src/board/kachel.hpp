#pragma once
// The tile record and the board file format (database column, default boards, export).
#include <string>
#include <string_view>
#include <vector>

#include "core/fehler.hpp"

namespace orvana {

struct Kachel {
  std::string Label;
  std::string URL;
  std::string Icon;
  std::string Gruppe;
  std::string Groesse;
  std::string Bild;
  std::string Login;

  friend bool operator==(const Kachel&, const Kachel&) = default;
};

// A board in stored order. istNull marks a board imported as the JSON literal null:
// it reads as empty but is written back as "null".
struct Board {
  std::vector<Kachel> kacheln;
  bool istNull = false;
};

// Database column: no white space; "[]" for an empty board, "null" only for istNull.
std::string boardKompakt(const Board& b);
// Export file: indented by two spaces per level, ending with one line feed
// ("[]\n" for an empty board, "null\n" for an imported null).
std::string boardEingerueckt(const Board& b);
// Reader of a whole stored value: anything but white space after the array fails.
Wert<Board> boardLesen(std::string_view text);
// Import reader: reads the first JSON value and ignores what follows it.
Wert<Board> boardImportLesen(std::string_view text);

}  // namespace orvana
