/*
 * Looks up files in the list from eingebetteteDateien by linear search, by exact path or by
 * folder.
 */
#include "core/assets.hpp"

#include <algorithm>

namespace orvana {

std::optional<std::string_view> eingebettet(std::string_view pfad) {
  for (const auto& [name, inhalt] : eingebetteteDateien())
    if (name == pfad) return inhalt;
  return std::nullopt;
}

std::vector<std::string> eingebetteteNamen(std::string_view ordner) {
  std::vector<std::string> namen;
  for (const auto& [name, inhalt] : eingebetteteDateien()) {
    if (!name.starts_with(ordner)) continue;
    auto rest = name.substr(ordner.size());
    // Skips the folder entry itself and deeper entries. For "static/", "static/a.js" yields
    // "a.js", but "static/img/x.png" is dropped.
    if (rest.empty() || rest.find('/') != std::string_view::npos) continue;
    namen.emplace_back(rest);
  }
  std::sort(namen.begin(), namen.end());
  return namen;
}

}  // namespace orvana
