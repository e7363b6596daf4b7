#pragma once
// The two functions the board templates call for every tile. The templates are
// logic-less, so the page code calls these while building the view model.
#include <string>
#include <string_view>

namespace orvana {

// Style class of a tile size: "k-klein", "k-breit", ... ; every other text "k-mittel".
std::string klasse(std::string_view groesse);
// The same as a view of a constant text.
std::string_view klasseSicht(std::string_view groesse);

// Link target: the URL with the query-encoded login in place of every "{login}", or
// appended as login=...; an empty login leaves the URL as stored.
std::string ziel(std::string_view rawURL, std::string_view login);

}  // namespace orvana
