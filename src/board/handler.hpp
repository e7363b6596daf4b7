#pragma once
// The board's HTTP handlers: the page at "/", the tile endpoints under "/api/kachel"
// and board export and import.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "board/kachel.hpp"
#include "core/http.hpp"
#include "core/vorlagen.hpp"

namespace orvana {

// board_seite.cpp
void BoardSeite(Request& req, Response& res);
// The common answer of the tile endpoints: the user's list loaded again, grouped and
// rendered as the grid fragment, so every answer shows what is stored.
void renderGrid(Response& res, const std::string& benutzer);
// The grid fragment's HTML for a stored list (also inserted into the full page).
std::string gridHtml(const std::vector<Kachel>& kacheln);
// An address for an href/src attribute: unsafe schemes become inert, and characters
// that do not belong in a URL are percent-encoded.
std::string urlAttribut(std::string_view url);

// kachel_api.cpp
void KachelHinzu(Request& req, Response& res);
void KachelForm(Request& req, Response& res);
void KachelUpdate(Request& req, Response& res);
void KachelMove(Request& req, Response& res);
void KachelLoeschen(Request& req, Response& res);
void KachelGrid(Request& req, Response& res);
// An index form value: a decimal integer (optional sign, digits only); anything else is
// 0, and a value beyond 64 bits is the nearest limit.
int64_t indexLesen(std::string_view text);

// board_conf.cpp
void BoardExport(Request& req, Response& res);
void BoardImport(Request& req, Response& res);

}  // namespace orvana
