/*
 * Derives each account's folder from its name. sanitizeName reduces the name to one segment of
 * letters, digits, '-' and '_'. kontoOrdner then joins that segment onto the data folder and drops
 * empty and "." segments.
 */
#include "webdav/ordnername.hpp"

#include <vector>

#include "core/config.hpp"
#include "core/text.hpp"

namespace orvana {

std::string sanitizeName(std::string_view s) {
  std::string aus;
  for (size_t i = 0; i < s.size();) {
    size_t n = 1;
    int32_t cp = utf8Lesen(s, i, n);
    bool behalten = (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9') ||
                    cp == '-' || cp == '_';
    aus.push_back(behalten ? static_cast<char>(cp) : '_');
    // An n of 0 from utf8Lesen still advances by one byte, so the loop always ends. A multi-byte
    // code point becomes a single '_'.
    i += n == 0 ? 1 : n;
  }
  if (aus.empty()) aus = "_";
  return aus;
}

std::string kontoOrdner(std::string_view name) {
  std::string basis = Cfg.DataPfad.empty() ? std::string(".") : Cfg.DataPfad;
  std::string verbunden = basis + "/" + sanitizeName(name);
  // verbunden always contains '/', so index 0 exists. A leading '/' is kept; data path "./d//"
  // with name "a" gives "d/a".
  bool absolut = verbunden[0] == '/';
  std::string aus = absolut ? "/" : "";
  bool erstes = true;
  for (const auto& teil : teile(verbunden, '/')) {
    if (teil.empty() || teil == ".") continue;
    if (!erstes) aus += "/";
    aus += teil;
    erstes = false;
  }
  return aus;
}

}  // namespace orvana
