#pragma once
// Errors are values: an operation returns Ergebnis (nothing or a Fehler) or Wert<T>.
#include <cstring>
#include <expected>
#include <string>
#include <utility>

namespace orvana {

struct Fehler {
  std::string meldung;  // the text shown or logged as the error's %v form
};

using Ergebnis = std::expected<void, Fehler>;
template <class T>
using Wert = std::expected<T, Fehler>;

inline std::unexpected<Fehler> fehler(std::string meldung) {
  return std::unexpected<Fehler>(Fehler{std::move(meldung)});
}

// An operating-system error number as text, lower case like Go's ("no such file or directory").
inline std::string systemFehlerText(int nummer) {
  std::string t = std::strerror(nummer);
  if (!t.empty() && t[0] >= 'A' && t[0] <= 'Z') t[0] = static_cast<char>(t[0] - 'A' + 'a');
  return t;
}

}  // namespace orvana
