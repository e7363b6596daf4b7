#include "core/vorlagen.hpp"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>

#include "core/antwort.hpp"
#include "core/assets.hpp"
#include "core/text.hpp"

namespace orvana {

namespace {
const std::string ORDNER = "templates/";

std::unique_ptr<kainjow::mustache::mustache> parsen(std::string_view text) {
  auto m = std::make_unique<kainjow::mustache::mustache>(std::string(text));
  m->set_custom_escape([](const std::string& s) { return htmlEscape(s); });
  return m;
}
}  // namespace

void vorlagenPruefen() {
  for (const auto& [name, text] : eingebetteteDateien()) {
    if (!name.starts_with(ORDNER)) continue;
    auto m = parsen(text);
    if (!m->is_valid()) {
      std::fprintf(stderr, "template %.*s: %s\n", static_cast<int>(name.size()), name.data(),
                   m->error_message().c_str());
      std::_Exit(2);
    }
  }
}

std::string rendern(std::string_view name, const Daten& daten) {
  // Each thread keeps its own parsed copies: a render never shares mutable state.
  thread_local std::map<std::string, std::unique_ptr<kainjow::mustache::mustache>, std::less<>> cache;
  auto it = cache.find(name);
  if (it == cache.end()) {
    auto text = eingebettet(ORDNER + std::string(name) + ".html");
    if (!text) return "";
    it = cache.emplace(std::string(name), parsen(*text)).first;
  }
  std::string aus = it->second->render(daten);
  if (!it->second->is_valid()) cache.erase(it);  // a failed render may leave state behind
  return aus;
}

void seiteRendern(Response& res, std::string_view name, const Daten& daten) {
  htmlAntwort(res, rendern(name, daten));
}

}  // namespace orvana
