#pragma once
// Edit unlock: an administrator's credentials unlock the caller's session for changes.
#include <chrono>

#include "core/http.hpp"

namespace orvana {

inline constexpr std::chrono::minutes SUDO_DAUER{20};

void SudoStart(Request& req, Response& res);
void SudoEnde(Request& req, Response& res);

}  // namespace orvana
