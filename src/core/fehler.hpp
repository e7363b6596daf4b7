#pragma once
// Errors are values: an operation returns Ergebnis (nothing or a Fehler) or Wert<T>.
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

}  // namespace orvana
