#pragma once
// Comma-separated files as the user export writes and the user import reads them.
//
// Reading follows the strict rules of the common CSV readers: a double quote inside an
// unquoted field, or a double quote inside a quoted field that is neither doubled nor
// the field's end, makes the file unreadable; rows may hold any number of fields; white
// space at the start of a field is skipped; CR LF and LF end a row; empty lines are
// skipped.
#include <string>
#include <string_view>
#include <vector>

#include "core/fehler.hpp"

namespace orvana {

using CsvZeile = std::vector<std::string>;

// Reads a whole file; the error names the line and column of the first fault.
Wert<std::vector<CsvZeile>> csvLesen(std::string_view text);

// true when the field has to be written in double quotes: it holds a comma, a double
// quote, CR or LF, begins with white space, or is exactly `\.`. Empty fields never are.
bool csvBrauchtAnfuehrung(std::string_view feld);

// One row: fields separated by commas, quoted where needed (inner quotes doubled),
// ended by a single LF.
std::string csvZeile(const CsvZeile& felder);

}  // namespace orvana
