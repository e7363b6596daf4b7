/*
 * Parses the head of an HTTP/1.x request from text that already holds the whole head. kopfLesen
 * splits the request line into method, target and version, then reads field lines into
 * AnfrageKopf::felder in arrival order until the first empty line. Any malformation stops the
 * parse at once and sets only fehlerStatus: 400, or 505 for a well-shaped version that is not
 * supported. The partly filled kopf must then be ignored. feld looks names up without case through
 * gleichOhneFall.
 */
#include "core/anfragekopf.hpp"

#include "core/text.hpp"

namespace orvana {

namespace {

// Token characters: digits, letters and the listed punctuation. OR with 0x20 folds 'A'..'Z' onto
// 'a'..'z', so both cases pass one range test.
bool tokenZeichen(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool istToken(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s)
    if (!tokenZeichen(c)) return false;
  return true;
}

// Next line without its line end; advances pos past it.
std::string_view zeile(std::string_view text, size_t& pos) {
  size_t nl = text.find('\n', pos);
  if (nl == std::string_view::npos) nl = text.size();
  std::string_view z = text.substr(pos, nl - pos);
  // When no LF remains, pos lands one past the end, which ends the field loop in kopfLesen.
  pos = nl + 1;
  if (!z.empty() && z.back() == '\r') z.remove_suffix(1);
  return z;
}

std::string_view ohneRand(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

const std::string* AnfrageKopf::feld(std::string_view name) const {
  for (const auto& [n, w] : felder)
    if (gleichOhneFall(n, name)) return &w;
  return nullptr;
}

KopfErgebnis kopfLesen(std::string_view text) {
  KopfErgebnis e;
  auto& k = e.kopf;
  size_t pos = 0;
  std::string_view anfang = zeile(text, pos);
  // Exactly two spaces are required. "GET /a HTTP/1.1" gives s1=3 and s2=6; a missing or a third
  // space gives 400.
  size_t s1 = anfang.find(' ');
  size_t s2 = s1 == std::string_view::npos ? s1 : anfang.find(' ', s1 + 1);
  if (s2 == std::string_view::npos || anfang.find(' ', s2 + 1) != std::string_view::npos) {
    e.fehlerStatus = 400;
    return e;
  }
  std::string_view methode = anfang.substr(0, s1), ziel = anfang.substr(s1 + 1, s2 - s1 - 1),
                   version = anfang.substr(s2 + 1);
  if (!istToken(methode) || ziel.empty()) {
    e.fehlerStatus = 400;
    return e;
  }
  for (unsigned char c : ziel)
    if (c <= 0x20 || c == 0x7f) {
      e.fehlerStatus = 400;
      return e;
    }
  if (version == "HTTP/1.1") k.version = 11;
  else if (version == "HTTP/1.0") k.version = 10;
  else if (version.size() == 8 && version.starts_with("HTTP/") && version[6] == '.') {
    e.fehlerStatus = 505;
    return e;
  } else {
    e.fehlerStatus = 400;
    return e;
  }
  k.methode = std::string(methode);
  k.ziel = std::string(ziel);
  while (pos < text.size()) {
    std::string_view z = zeile(text, pos);
    // The empty line ends the head; text after it is not examined.
    if (z.empty()) break;
    if (z.front() == ' ' || z.front() == '\t') {  // obsolete line folding
      e.fehlerStatus = 400;
      return e;
    }
    size_t dp = z.find(':');
    if (dp == std::string_view::npos || !istToken(z.substr(0, dp))) {
      e.fehlerStatus = 400;
      return e;
    }
    // Blanks around the value are dropped and the name is kept as sent. A blank before the colon
    // fails istToken and gives 400.
    std::string_view wert = ohneRand(z.substr(dp + 1));
    for (unsigned char c : wert)
      if ((c < 0x20 && c != '\t') || c == 0x7f) {
        e.fehlerStatus = 400;
        return e;
      }
    k.felder.emplace_back(std::string(z.substr(0, dp)), std::string(wert));
  }
  return e;
}

}  // namespace orvana
