#pragma once
// The files of web/ compiled into the binary: templates, static assets, default boards.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvana {

const std::vector<std::pair<std::string_view, std::string_view>>& eingebetteteDateien();

// Content of an embedded file by its path below web/ ("static/htmx.min.js").
std::optional<std::string_view> eingebettet(std::string_view pfad);
// Names directly below a folder of the tree ("static/"), in byte order.
std::vector<std::string> eingebetteteNamen(std::string_view ordner);

}  // namespace orvana
