/*
 * Reads the If header in a single left-to-right scan with a shared cursor, building one IfListe
 * per parenthesised list and tagging it with the most recent resource tag. Any syntax error makes
 * the whole header invalid (nullopt), never a partial result. ifTokens then picks the state tokens
 * that the client asserts.
 */
#include "webdav/bedingungen.hpp"

namespace orvana::dav {

namespace {

bool leer(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

std::optional<std::vector<IfListe>> ifLesen(std::string_view s) {
  std::vector<IfListe> listen;
  std::optional<std::string> tag;
  bool getaggt = false, ungetaggt = false;
  size_t i = 0;
  // Reads from just after the opening character up to the closing one and moves the cursor past
  // it; it fails when no closing character follows.
  auto bisZeichen = [&](char ende, std::string& aus) {
    auto p = s.find(ende, i + 1);
    if (p == std::string_view::npos) return false;
    aus = std::string(s.substr(i + 1, p - i - 1));
    i = p + 1;
    return true;
  };
  while (true) {
    while (i < s.size() && leer(s[i])) ++i;
    if (i >= s.size()) break;
    if (s[i] == '<') {
      std::string r;
      if (!bisZeichen('>', r) || r.empty()) return std::nullopt;
      // The tag stays in force for every following list until the next tag replaces it.
      tag = r;
      getaggt = true;
      // A resource tag must be followed by at least one list.
      while (i < s.size() && leer(s[i])) ++i;
      if (i >= s.size() || s[i] != '(') return std::nullopt;
      continue;
    }
    if (s[i] != '(') return std::nullopt;
    if (!tag) ungetaggt = true;
    ++i;
    IfListe liste;
    liste.ressource = tag;
    while (true) {
      while (i < s.size() && leer(s[i])) ++i;
      if (i >= s.size()) return std::nullopt;
      if (s[i] == ')') {
        ++i;
        break;
      }
      IfBedingung b;
      // Only "Not" and "not" are recognised as negation, not other mixes of case.
      if (s.substr(i, 3) == "Not" || s.substr(i, 3) == "not") {
        b.nicht = true;
        i += 3;
        while (i < s.size() && leer(s[i])) ++i;
        if (i >= s.size()) return std::nullopt;
      }
      if (s[i] == '<') {
        b.istToken = true;
        if (!bisZeichen('>', b.wert)) return std::nullopt;
      } else if (s[i] == '[') {
        if (!bisZeichen(']', b.wert)) return std::nullopt;
      } else {
        return std::nullopt;
      }
      liste.bedingungen.push_back(std::move(b));
    }
    // An empty list "()" makes the header invalid.
    if (liste.bedingungen.empty()) return std::nullopt;
    listen.push_back(std::move(liste));
  }
  // One header holds either tagged or untagged lists, never both.
  if (getaggt && ungetaggt) return std::nullopt;
  return listen;
}

// Negated tokens are skipped, because "Not <token>" asserts that the client does not hold that
// lock.
std::vector<std::string> ifTokens(const std::vector<IfListe>& listen) {
  std::vector<std::string> aus;
  for (const auto& l : listen)
    for (const auto& b : l.bedingungen)
      if (b.istToken && !b.nicht) aus.push_back(b.wert);
  return aus;
}

}  // namespace orvana::dav
