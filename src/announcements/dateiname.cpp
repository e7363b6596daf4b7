#include "announcements/ankuendigungen.hpp"
#include "core/config.hpp"
#include "core/text.hpp"

namespace orvana {

std::string ankDir() { return Cfg.AnkPfad.empty() ? std::string("ankuendigungen") : Cfg.AnkPfad; }

std::string dateiTyp(std::string_view name) {
  // The extension starts at the last dot after the last slash.
  size_t punkt = std::string_view::npos;
  for (size_t i = name.size(); i-- > 0 && name[i] != '/';) {
    if (name[i] == '.') {
      punkt = i;
      break;
    }
  }
  if (punkt == std::string_view::npos) return "";
  std::string e = klein(name.substr(punkt));
  if (e == ".png" || e == ".jpg" || e == ".jpeg" || e == ".gif" || e == ".webp" || e == ".bmp") return "bild";
  if (e == ".pdf") return "pdf";
  return "";
}

std::string sanitizeDateiname(std::string_view name) {
  // Only the last path element counts; a backslash is no separator here and is
  // replaced below like any other unsafe character.
  while (!name.empty() && name.back() == '/') name.remove_suffix(1);
  if (auto s = name.rfind('/'); s != std::string_view::npos) name.remove_prefix(s + 1);
  if (name.empty()) return "";

  std::string aus;
  aus.reserve(name.size());
  for (size_t i = 0; i < name.size();) {
    size_t laenge;
    int32_t cp = utf8Lesen(name, i, laenge);
    bool erlaubt = (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9') ||
                   cp == '-' || cp == '_' || cp == '.' || cp == ' ';
    aus.push_back(erlaubt ? static_cast<char>(cp) : '_');
    i += laenge;  // an invalid byte is consumed alone and counts as one character
  }
  size_t a = aus.find_first_not_of(' ');
  if (a == std::string::npos) return "";
  aus = aus.substr(a, aus.find_last_not_of(' ') - a + 1);
  if (aus == "." || aus == "..") return "";
  return aus;
}

}  // namespace orvana
