/*
 * Provides text helpers: a UTF-8 decoder and encoder, HTML and percent escaping and decoding,
 * ASCII case folding, splitting, and a filter for link URLs. utf8Lesen is the single point of
 * UTF-8 validation. goQuote, utf8Zeichen and trimLeerSicht all step through text by the length it
 * reports, so an invalid byte always advances them by one. The escapers work byte by byte and keep
 * no state.
 */
#include "core/text.hpp"

#include <cstdio>

namespace orvana {

// Lead bytes C2–DF, E0–EF and F0–F4 start sequences of 2, 3 and 4 bytes; C0, C1, F5–FF and stray
// continuation bytes give -1. Example: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9 with laenge 2.
int32_t utf8Lesen(std::string_view s, size_t i, size_t& laenge) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  laenge = 1;
  if (c < 0x80) return c;
  int n;
  int32_t cp;
  if (c >= 0xC2 && c <= 0xDF) { n = 1; cp = c & 0x1F; }
  else if (c >= 0xE0 && c <= 0xEF) { n = 2; cp = c & 0x0F; }
  else if (c >= 0xF0 && c <= 0xF4) { n = 3; cp = c & 0x07; }
  else return -1;
  for (int k = 1; k <= n; ++k) {
    // A sequence cut off by the end of s is invalid, and only its lead byte is consumed.
    if (i + k >= s.size()) return -1;
    unsigned char d = b(i + k);
    if ((d & 0xC0) != 0x80) return -1;
    // Overlong and surrogate checks on the second byte, as Go does.
    if (k == 1) {
      // These bounds reject overlong three- and four-byte forms, UTF-16 surrogates (ED A0–BF) and
      // values above U+10FFFF (F4 90 and up).
      if (c == 0xE0 && d < 0xA0) return -1;
      if (c == 0xED && d > 0x9F) return -1;
      if (c == 0xF0 && d < 0x90) return -1;
      if (c == 0xF4 && d > 0x8F) return -1;
    }
    cp = (cp << 6) | (d & 0x3F);
  }
  laenge = static_cast<size_t>(n) + 1;
  return cp;
}

void utf8Schreiben(std::string& aus, int32_t cp) {
  // Negative values, values past U+10FFFF and surrogates are written as U+FFFD; 0xE9, for example,
  // becomes C3 A9.
  if (cp < 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    aus.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    aus.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    aus.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    aus.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    aus.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    aus.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    aus.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    aus.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    aus.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    aus.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

size_t utf8Zeichen(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size();) {
    size_t l;
    utf8Lesen(s, i, l);
    i += l;
    ++n;
  }
  return n;
}

namespace {
// Printable in Go's sense, approximated: no C0/C1 controls, no line/paragraph
// separators, no unassigned surrogates or non-characters of the BMP end.
bool druckbar(int32_t cp) {
  if (cp < 0x20 || cp == 0x7F) return false;
  if (cp >= 0x80 && cp <= 0x9F) return false;
  if (cp == 0xAD) return false;
  if (cp == 0x2028 || cp == 0x2029) return false;
  if (cp >= 0x200B && cp <= 0x200F) return false;
  if (cp >= 0x202A && cp <= 0x202E) return false;
  if (cp >= 0x2060 && cp <= 0x206F) return false;
  if (cp == 0xFEFF || cp == 0xFFFE || cp == 0xFFFF) return false;
  // Private-use areas of the BMP and everything from plane 15 on count as non-printable and are
  // escaped.
  if (cp >= 0xE000 && cp <= 0xF8FF) return false;
  if (cp >= 0xF0000) return false;
  return true;
}
}  // namespace

std::string goQuote(std::string_view s) {
  std::string aus = "\"";
  char buf[16];
  for (size_t i = 0; i < s.size();) {
    size_t l;
    int32_t cp = utf8Lesen(s, i, l);
    // An invalid byte is shown as \xNN of that single byte, and the loop moves on by one.
    if (cp < 0) {
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(s[i]));
      aus += buf;
    } else if (cp == '"' || cp == '\\') {
      aus.push_back('\\');
      aus.push_back(static_cast<char>(cp));
    } else if (druckbar(cp)) {
      aus.append(s.substr(i, l));
    } else {
      switch (cp) {
        case '\a': aus += "\\a"; break;
        case '\b': aus += "\\b"; break;
        case '\f': aus += "\\f"; break;
        case '\n': aus += "\\n"; break;
        case '\r': aus += "\\r"; break;
        case '\t': aus += "\\t"; break;
        case '\v': aus += "\\v"; break;
        default:
          if (cp < 0x20 || cp == 0x7F) std::snprintf(buf, sizeof buf, "\\x%02x", cp);
          else if (cp < 0x10000) std::snprintf(buf, sizeof buf, "\\u%04x", cp);
          else std::snprintf(buf, sizeof buf, "\\U%08x", cp);
          aus += buf;
      }
    }
    i += l;
  }
  aus.push_back('"');
  return aus;
}

std::string htmlEscape(std::string_view s) {
  std::string aus;
  aus.reserve(s.size() + 16);
  // Works on bytes: every byte of a multi-byte UTF-8 sequence is 0x80 or above and passes
  // unchanged.
  for (char c : s) {
    switch (c) {
      case '&': aus += "&amp;"; break;
      case '\'': aus += "&#39;"; break;
      case '<': aus += "&lt;"; break;
      case '>': aus += "&gt;"; break;
      case '"': aus += "&#34;"; break;
      default: aus.push_back(c);
    }
  }
  return aus;
}

namespace {
bool unreserviert(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~';
}
const char* HEX = "0123456789ABCDEF";
}  // namespace

// Each byte outside the kept set becomes %XX in upper-case hex, so "a b/c" gives "a%20b%2Fc".
std::string pfadSegmentEscape(std::string_view s) {
  std::string aus;
  for (unsigned char c : s) {
    // Go's PathEscape keeps these sub-delimiters and ':' '@' unescaped in a segment.
    if (unreserviert(c) || c == '$' || c == '&' || c == '+' || c == ',' || c == ':' || c == ';' ||
        c == '=' || c == '@') {
      aus.push_back(static_cast<char>(c));
    } else {
      aus.push_back('%');
      aus.push_back(HEX[c >> 4]);
      aus.push_back(HEX[c & 15]);
    }
  }
  return aus;
}

// Only unreserved bytes stay as they are; a blank becomes '+', so "a b&c" gives "a+b%26c".
std::string queryEscape(std::string_view s) {
  std::string aus;
  for (unsigned char c : s) {
    if (unreserviert(c)) aus.push_back(static_cast<char>(c));
    else if (c == ' ') aus.push_back('+');
    else {
      aus.push_back('%');
      aus.push_back(HEX[c >> 4]);
      aus.push_back(HEX[c & 15]);
    }
  }
  return aus;
}

// With plusAlsLeer, "%41+b" decodes to "A b". A '%' without two hex digits after it, as in "%4" at
// the end or "%zz", fails, and aus then holds what was decoded up to that point.
bool prozentDekodieren(std::string_view s, bool plusAlsLeer, std::string& aus) {
  aus.clear();
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      if (i + 2 >= s.size()) return false;
      int a = hex(s[i + 1]), b = hex(s[i + 2]);
      if (a < 0 || b < 0) return false;
      aus.push_back(static_cast<char>(a * 16 + b));
      i += 2;
    } else if (c == '+' && plusAlsLeer) {
      aus.push_back(' ');
    } else {
      aus.push_back(c);
    }
  }
  return true;
}

namespace {
// The Unicode white-space set, including NEL (U+0085) and no-break spaces; the -1 of an invalid
// byte is never white space, so trimming stops at it.
bool leerzeichen(int32_t cp) {
  switch (cp) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ': case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
  }
  return cp >= 0x2000 && cp <= 0x200A;
}
}  // namespace

std::string trimLeer(std::string_view s) { return std::string(trimLeerSicht(s)); }

std::string_view trimLeerSicht(std::string_view s) {
  size_t anfang = 0;
  while (anfang < s.size()) {
    size_t l;
    int32_t cp = utf8Lesen(s, anfang, l);
    if (!leerzeichen(cp)) break;
    anfang += l;
  }
  // An ASCII byte is always a character of its own (never part of a sequence), so a
  // last byte that is ASCII and not blank ends the text: no need to decode it all.
  if (anfang < s.size()) {
    const unsigned char z = static_cast<unsigned char>(s.back());
    if (z < 0x80 && !leerzeichen(z)) return s.substr(anfang);
  }
  size_t ende = anfang;
  // Walks forward and remembers the end of the last non-blank character, since the decoder reads
  // only forward.
  for (size_t i = anfang; i < s.size();) {
    size_t l;
    int32_t cp = utf8Lesen(s, i, l);
    i += l;
    if (!leerzeichen(cp)) ende = i;
  }
  return s.substr(anfang, ende - anfang);
}

std::string klein(std::string_view s) {
  std::string aus(s);
  for (auto& c : aus)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return aus;
}

// Bytes at or above 0x80 must match exactly; only A–Z fold.
bool gleichOhneFall(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Keeps empty pieces: "" gives one empty string, "a,,b" gives "a", "", "b", and a trailing
// separator gives a trailing empty piece.
std::vector<std::string> teile(std::string_view s, char trenner) {
  std::vector<std::string> teile;
  size_t start = 0;
  for (size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == trenner) {
      teile.emplace_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return teile;
}

}  // namespace orvana

namespace orvana {
std::string sichereURL(std::string_view url) { return std::string(sichereURLSicht(url)); }

std::string_view sichereURLSicht(std::string_view url) {
  // A colon ends a scheme only before the first '/', '?' or '#': "javascript:x" becomes
  // "#ZgotmplZ", while "/a:b" and "?t=1:2" are returned unchanged.
  auto doppelpunkt = url.find(':');
  if (doppelpunkt != std::string_view::npos) {
    auto ende = url.find_first_of("/?#");
    if (ende == std::string_view::npos || doppelpunkt < ende) {
      // The scheme compared without case; klein() only folds ASCII, as this does.
      std::string_view schema = trimLeerSicht(url.substr(0, doppelpunkt));
      if (!gleichOhneFall(schema, "http") && !gleichOhneFall(schema, "https") &&
          !gleichOhneFall(schema, "mailto"))
        return "#ZgotmplZ";
    }
  }
  return url;
}
}  // namespace orvana
