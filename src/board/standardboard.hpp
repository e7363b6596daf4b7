#pragma once
// The board a new account starts with, chosen by role.
#include <string_view>
#include <utility>
#include <vector>

#include "board/kachel.hpp"

namespace orvana {

// The default board of the role from the compiled-in board files ("admin" exactly:
// boards/orva-admin.conf, every other role: boards/orva-user.conf). Falls back to the
// built-in list when the file is missing, unreadable or empty; never returns an empty list.
std::vector<Kachel> StandardBoard(std::string_view rolle);

// The built-in list: seven tiles, with the two administrator tiles in front for "admin".
// A fresh copy on every call.
std::vector<Kachel> standardBoardFallback(std::string_view rolle);

// StandardBoard over a given file table (paths relative to web/, e.g. "boards/orva-user.conf").
std::vector<Kachel> standardBoardAus(
    std::string_view rolle, const std::vector<std::pair<std::string_view, std::string_view>>& dateien);

}  // namespace orvana
