/*
 * Maps a tile's size text to its style class and builds a tile's link target with the
 * query-encoded login put in. Both functions only read their arguments.
 */
#include "board/kachelfunktionen.hpp"

#include "core/text.hpp"

namespace orvana {

std::string_view klasseSicht(std::string_view groesse) {
  static constexpr std::string_view KLASSEN[] = {"k-breit",     "k-gross",      "k-klein",
                                                 "k-sehr-lang", "k-sehr-breit", "k-sehr-gross"};
  for (std::string_view k : KLASSEN) {
    // substr(2) drops the "k-" prefix, so "breit" matches "k-breit"; "mittel", an empty size and
    // any unknown text fall through to "k-mittel".
    if (k.substr(2) == groesse) return k;
  }
  return "k-mittel";
}

std::string klasse(std::string_view groesse) { return std::string(klasseSicht(groesse)); }

std::string ziel(std::string_view rawURL, std::string_view login) {
  if (login.empty()) return std::string(rawURL);
  std::string kodiert = queryEscape(login);
  constexpr std::string_view PLATZHALTER = "{login}";
  if (rawURL.find(PLATZHALTER) != std::string_view::npos) {
    std::string aus;
    size_t pos = 0;
    // Every "{login}" is replaced; with login "max", "a/{login}?u={login}" becomes "a/max?u=max".
    for (size_t t; (t = rawURL.find(PLATZHALTER, pos)) != std::string_view::npos;) {
      aus.append(rawURL.substr(pos, t - pos));
      aus += kodiert;
      pos = t + PLATZHALTER.size();
    }
    aus.append(rawURL.substr(pos));
    return aus;
  }
  // Appended at the very end, after a fragment if there is one.
  std::string aus(rawURL);
  // A '?' anywhere in the URL means a query exists, so "/mail?x=1" becomes "/mail?x=1&login=max".
  aus += rawURL.find('?') != std::string_view::npos ? "&login=" : "?login=";
  aus += kodiert;
  return aus;
}

}  // namespace orvana
