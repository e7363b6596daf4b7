// The board file format: one JSON array of tile objects.
//
// The writer is our own because the format is byte-exact (key order, left-out keys,
// \u003c-style escapes). The reader is our own too: it must take keys in document
// order with an exact-then-case-insensitive match, accept any bytes inside strings
// (invalid UTF-8 and lone surrogates read as U+FFFD) and report errors in the
// wording users already know from the exported files' tooling (encoding/json style).
#include "board/kachel.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/text.hpp"

namespace orvana {

namespace {

// ---------------------------------------------------------------- writer

void schreibeText(std::string& aus, std::string_view s) {
  static constexpr char HEX[] = "0123456789abcdef";
  aus.push_back('"');
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': aus += "\\\""; break;
        case '\\': aus += "\\\\"; break;
        case '\n': aus += "\\n"; break;
        case '\r': aus += "\\r"; break;
        case '\t': aus += "\\t"; break;
        case '\b': aus += "\\b"; break;
        case '\f': aus += "\\f"; break;
        // Kept out of the raw text so a board pasted into HTML cannot open markup.
        case '<': aus += "\\u003c"; break;
        case '>': aus += "\\u003e"; break;
        case '&': aus += "\\u0026"; break;
        default:
          if (c < 0x20) {
            aus += "\\u00";
            aus.push_back(HEX[c >> 4]);
            aus.push_back(HEX[c & 15]);
          } else {
            aus.push_back(static_cast<char>(c));
          }
      }
      ++i;
      continue;
    }
    size_t l;
    int32_t cp = utf8Lesen(s, i, l);
    if (cp < 0) {
      aus += "\\ufffd";  // each byte that is not UTF-8 on its own
    } else if (cp == 0x2028) {
      aus += "\\u2028";  // JavaScript treats these as line ends
    } else if (cp == 0x2029) {
      aus += "\\u2029";
    } else {
      aus.append(s.substr(i, l));
    }
    i += l;
  }
  aus.push_back('"');
}

// The keys in their fixed order; label and url are always written.
struct Feld {
  std::string_view name;
  std::string Kachel::*wert;
  bool immer;
};
constexpr std::array<Feld, 7> FELDER = {{
    {"label", &Kachel::Label, true},
    {"url", &Kachel::URL, true},
    {"icon", &Kachel::Icon, false},
    {"gruppe", &Kachel::Gruppe, false},
    {"groesse", &Kachel::Groesse, false},
    {"bild", &Kachel::Bild, false},
    {"login", &Kachel::Login, false},
}};

void schreibeKachel(std::string& aus, const Kachel& k, bool eingerueckt) {
  aus.push_back('{');
  bool erstes = true;
  for (const auto& f : FELDER) {
    const std::string& w = k.*(f.wert);
    if (!f.immer && w.empty()) continue;
    if (!erstes) aus.push_back(',');
    erstes = false;
    if (eingerueckt) aus += "\n    ";
    aus.push_back('"');
    aus += f.name;
    aus += eingerueckt ? "\": " : "\":";
    schreibeText(aus, w);
  }
  if (eingerueckt) aus += "\n  ";
  aus.push_back('}');
}

std::string schreibeBoard(const Board& b, bool eingerueckt) {
  if (b.kacheln.empty()) return b.istNull ? "null" : "[]";
  std::string aus = "[";
  for (size_t i = 0; i < b.kacheln.size(); ++i) {
    if (i > 0) aus.push_back(',');
    if (eingerueckt) aus += "\n  ";
    schreibeKachel(aus, b.kacheln[i], eingerueckt);
  }
  if (eingerueckt) aus.push_back('\n');
  aus.push_back(']');
  return aus;
}

// ---------------------------------------------------------------- reader

constexpr size_t MAX_TIEFE = 10000;

bool leer(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool ziffer(char c) { return c >= '0' && c <= '9'; }
int hexWert(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Bytes a string scan stops at: the closing quote, a backslash and the control
// characters that may not appear raw.
constexpr std::array<bool, 256> STOPP = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = true;
  t['"'] = t['\\'] = true;
  return t;
}();

// The JSON type named in a type error, from the first byte of a value; nullptr when
// no value starts with that byte.
const char* artVon(char c) {
  switch (c) {
    case '{': return "object";
    case '[': return "array";
    case '"': return "string";
    case 't':
    case 'f': return "bool";
    case 'n': return "null";
    default: return (c == '-' || ziffer(c)) ? "number" : nullptr;
  }
}

// Folds a key for the case-insensitive match: ASCII letters to upper case, plus the
// few non-ASCII letters whose case pair is an ASCII letter (long s, dotless and dotted
// i, Kelvin sign), so "groeſſe" matches like the usual Unicode-aware readers do.
std::string faltung(std::string_view s) {
  std::string aus;
  aus.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      aus.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : static_cast<char>(c));
      ++i;
      continue;
    }
    size_t l;
    int32_t cp = utf8Lesen(s, i, l);
    switch (cp) {
      case 0x017F: aus.push_back('S'); break;
      case 0x0130:
      case 0x0131: aus.push_back('I'); break;
      case 0x212A: aus.push_back('K'); break;
      default: aus.append(s.substr(i, l));
    }
    i += l;
  }
  return aus;
}

// Keys are a few bytes: compared in place rather than through a memcmp call.
bool gleich(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return false;
  return true;
}

const Feld* feldFuer(std::string_view schluessel) {
  for (const auto& f : FELDER)
    if (gleich(schluessel, f.name)) return &f;
  std::string gefaltet = faltung(schluessel);
  for (const auto& f : FELDER)
    if (gefaltet == faltung(f.name)) return &f;
  return nullptr;
}

class Leser {
 public:
  Leser(std::string_view t, bool import) : t_(t), import_(import) {}

  Wert<Board> lesen() {
    Board b;
    leerUeberspringen();
    if (p_ >= t_.size()) return fehler(import_ ? "EOF" : "unexpected end of JSON input");
    char c = t_[p_];
    bool behaelter = false;
    bool ok;
    if (c == 'n') {
      ok = literal("null");
      b.istNull = true;
    } else if (c == '[') {
      behaelter = true;
      ok = leseArray(b);
    } else {
      const char* art = artVon(c);
      if (!art) {
        ok = falsch("looking for beginning of value");
      } else {
        behaelter = (c == '{');
        ok = ueberspringen(0);
        typFehler(std::string("json: cannot unmarshal ") + art +
                  " into Go value of type []orvana.Kachel");
      }
    }
    if (ok) ok = rest(behaelter);
    if (!ok) {
      if (!syntax_.empty()) return fehler(syntax_);
      return fehler(import_ ? "unexpected EOF" : "unexpected end of JSON input");
    }
    if (!typ_.empty()) return fehler(typ_);
    return b;
  }

 private:
  std::string_view t_;
  bool import_;
  size_t p_ = 0;
  std::string syntax_;  // first syntax error; reading stops there
  std::string typ_;     // first type error; reading goes on, as a later syntax error wins
  std::string schluessel_;  // the key being read, kept to reuse its buffer

  void leerUeberspringen() {
    while (p_ < t_.size() && leer(t_[p_])) ++p_;
  }
  bool amEnde() const { return p_ >= t_.size(); }

  // Quotes the offending byte the way Go's %q shows a one-byte rune.
  std::string zeichen(char c) const {
    if (c == '\'') return "'\\''";
    if (c == '"') return "'\"'";
    std::string u;
    utf8Schreiben(u, static_cast<unsigned char>(c));
    std::string q = goQuote(u);
    return "'" + q.substr(1, q.size() - 2) + "'";
  }

  bool falsch(const char* kontext) {
    syntax_ = "invalid character " + zeichen(t_[p_]) + " " + kontext;
    return false;
  }
  void typFehler(std::string m) {
    if (typ_.empty()) typ_ = std::move(m);
  }

  // What may follow the top-level value.
  bool rest(bool behaelter) {
    if (import_) {
      // Only the first value counts; a bare literal must still end at a delimiter.
      if (!behaelter && p_ < t_.size() && !leer(t_[p_])) return falsch("after top-level value");
      return true;
    }
    leerUeberspringen();
    if (p_ < t_.size()) return falsch("after top-level value");
    return true;
  }

  bool literal(std::string_view wort) {
    // wort[0] is already known to match.
    ++p_;
    for (size_t i = 1; i < wort.size(); ++i, ++p_) {
      if (amEnde()) return false;
      if (t_[p_] != wort[i]) {
        std::string kontext = std::string("in literal ") + std::string(wort) + " (expecting '" +
                              wort[i] + "')";
        syntax_ = "invalid character " + zeichen(t_[p_]) + " " + kontext;
        return false;
      }
    }
    return true;
  }

  bool zahl() {
    if (t_[p_] == '-') {
      ++p_;
      if (amEnde()) return false;
      if (!ziffer(t_[p_])) return falsch("in numeric literal");
    }
    if (t_[p_] == '0') {
      ++p_;
    } else {
      while (p_ < t_.size() && ziffer(t_[p_])) ++p_;
    }
    if (p_ < t_.size() && t_[p_] == '.') {
      ++p_;
      if (amEnde()) return false;
      if (!ziffer(t_[p_])) return falsch("after decimal point in numeric literal");
      while (p_ < t_.size() && ziffer(t_[p_])) ++p_;
    }
    if (p_ < t_.size() && (t_[p_] == 'e' || t_[p_] == 'E')) {
      ++p_;
      if (amEnde()) return false;
      if (t_[p_] == '+' || t_[p_] == '-') {
        ++p_;
        if (amEnde()) return false;
      }
      if (!ziffer(t_[p_])) return falsch("in exponent of numeric literal");
      while (p_ < t_.size() && ziffer(t_[p_])) ++p_;
    }
    return true;
  }

  // A string at t_[p_] == '"'; decoded into ziel when given. Plain runs are skipped
  // through a table, and a string without escapes or non-ASCII bytes is copied whole.
  bool text(std::string* ziel) {
    ++p_;
    const size_t anfang = p_;
    const char* d = t_.data();
    const size_t n = t_.size();
    // Most strings hold no escape: find the closing quote, then check the bytes before
    // it in one pass without branches.
    if (const void* q = std::memchr(d + p_, '"', n - p_)) {
      const size_t ende = static_cast<size_t>(static_cast<const char*>(q) - d);
      unsigned char oder = 0, besonders = 0;
      for (size_t i = p_; i < ende; ++i) {
        const unsigned char c = static_cast<unsigned char>(d[i]);
        oder |= c;
        besonders |= static_cast<unsigned char>((c < 0x20) | (c == '\\'));
      }
      if (!besonders) {
        p_ = ende + 1;
        if (ziel) dekodieren(t_.substr(anfang, ende - anfang), false, oder < 0x80, *ziel);
        return true;
      }
    }
    bool escapes = false;
    unsigned char oder = 0;  // all bytes or'ed: bit 7 set when any is non-ASCII
    for (;;) {
      size_t i = p_;  // a local index: p_ is a member the byte reads could alias
      while (i < n && !STOPP[static_cast<unsigned char>(d[i])]) oder |= static_cast<unsigned char>(d[i++]);
      p_ = i;
      if (p_ >= n) return false;
      unsigned char c = static_cast<unsigned char>(d[p_]);
      if (c == '"') break;
      if (c < 0x20) return falsch("in string literal");
      // A backslash.
      escapes = true;
      ++p_;
      if (amEnde()) return false;
      char e = t_[p_];
      if (e == 'u') {
        for (int k = 0; k < 4; ++k) {
          ++p_;
          if (amEnde()) return false;
          if (hexWert(t_[p_]) < 0) return falsch("in \\u hexadecimal character escape");
        }
      } else if (e != '"' && e != '\\' && e != '/' && e != 'b' && e != 'f' && e != 'n' &&
                 e != 'r' && e != 't') {
        return falsch("in string escape code");
      }
      ++p_;
    }
    std::string_view roh = t_.substr(anfang, p_ - anfang);
    ++p_;  // closing quote
    if (ziel) dekodieren(roh, escapes, oder < 0x80, *ziel);
    return true;
  }

  static int32_t u4(std::string_view s, size_t i) {
    int32_t v = 0;
    for (size_t k = 0; k < 4; ++k) v = v * 16 + hexWert(s[i + k]);
    return v;
  }

  // The syntax is already checked; invalid UTF-8 and unpaired surrogates become U+FFFD.
  // Bytes that stay as they are go over in runs.
  static void dekodieren(std::string_view s, bool escapes, bool nurAscii, std::string& aus) {
    if (!escapes && nurAscii) {
      aus.assign(s);
      return;
    }
    aus.clear();
    aus.reserve(s.size());
    size_t lauf = 0;  // start of the bytes not yet written
    for (size_t i = 0; i < s.size();) {
      unsigned char c = static_cast<unsigned char>(s[i]);
      if (c < 0x80 && c != '\\') {
        ++i;
        continue;
      }
      if (c >= 0x80) {
        size_t l;
        if (utf8Lesen(s, i, l) >= 0) {
          i += l;
          continue;
        }
        aus.append(s.substr(lauf, i - lauf));
        utf8Schreiben(aus, 0xFFFD);
        lauf = i += l;
        continue;
      }
      // A backslash: always the start of an escape checked by text().
      aus.append(s.substr(lauf, i - lauf));
      char e = s[i + 1];
      i += 2;
      switch (e) {
        case 'b': aus.push_back('\b'); break;
        case 'f': aus.push_back('\f'); break;
        case 'n': aus.push_back('\n'); break;
        case 'r': aus.push_back('\r'); break;
        case 't': aus.push_back('\t'); break;
        case 'u': {
          int32_t cp = u4(s, i);
          i += 4;
          if (cp >= 0xD800 && cp < 0xDC00 && i + 6 <= s.size() && s[i] == '\\' &&
              s[i + 1] == 'u') {
            int32_t tief = u4(s, i + 2);
            if (tief >= 0xDC00 && tief < 0xE000) {
              cp = 0x10000 + ((cp - 0xD800) << 10) + (tief - 0xDC00);
              i += 6;
            }
          }
          utf8Schreiben(aus, cp);  // a surrogate left alone is written as U+FFFD
          break;
        }
        default: aus.push_back(e);  // " \ /
      }
      lauf = i;
    }
    aus.append(s.substr(lauf));
  }

  // A key string and its colon, with p_ at the key's opening quote (after white space).
  bool schluessel(std::string* ziel) {
    if (t_[p_] != '"') return falsch("looking for beginning of object key string");
    if (!text(ziel)) return false;
    leerUeberspringen();
    if (amEnde()) return false;
    if (t_[p_] != ':') return falsch("after object key");
    ++p_;
    return true;
  }

  bool skalar() {
    char c = t_[p_];
    switch (c) {
      case '"': return text(nullptr);
      case 't': return literal("true");
      case 'f': return literal("false");
      case 'n': return literal("null");
      default:
        if (c == '-' || ziffer(c)) return zahl();
        return falsch("looking for beginning of value");
    }
  }

  // Checks and skips one value of any type without recursion, so deep nesting in an
  // unknown key cannot exhaust the stack. tiefe: containers already open around it.
  bool ueberspringen(size_t tiefe) {
    std::vector<char> stapel;
    for (;;) {
      leerUeberspringen();
      if (amEnde()) return false;
      char c = t_[p_];
      if (c == '[' || c == '{') {
        if (tiefe + stapel.size() + 1 > MAX_TIEFE) return falsch("exceeded max depth");
        ++p_;
        leerUeberspringen();
        if (amEnde()) return false;
        if (t_[p_] == (c == '[' ? ']' : '}')) {
          ++p_;
        } else {
          stapel.push_back(c);
          if (c == '{' && !schluessel(nullptr)) return false;
          continue;
        }
      } else if (!skalar()) {
        return false;
      }
      // After a complete value: close containers or go on to the next element.
      for (;;) {
        if (stapel.empty()) return true;
        leerUeberspringen();
        if (amEnde()) return false;
        char d = t_[p_];
        if (stapel.back() == '[') {
          if (d == ',') { ++p_; break; }
          if (d == ']') { ++p_; stapel.pop_back(); continue; }
          return falsch("after array element");
        }
        if (d == ',') {
          ++p_;
          leerUeberspringen();
          if (amEnde()) return false;
          if (!schluessel(nullptr)) return false;
          break;
        }
        if (d == '}') { ++p_; stapel.pop_back(); continue; }
        return falsch("after object key:value pair");
      }
    }
  }

  bool leseArray(Board& b) {
    ++p_;
    leerUeberspringen();
    if (amEnde()) return false;
    if (t_[p_] == ']') {
      ++p_;
      return true;
    }
    // Room for the tiles a text of this size usually holds (a stored tile takes well
    // over 48 bytes), so the list is rarely moved while it grows.
    b.kacheln.reserve(std::min<size_t>((t_.size() - p_) / 48 + 1, 1024));
    for (;;) {
      leerUeberspringen();
      if (amEnde()) return false;
      char c = t_[p_];
      // Added as Kachel{}: emplace_back() would value-initialise, zeroing it first.
      b.kacheln.push_back(Kachel{});
      if (c == '{') {
        if (!leseKachel(b.kacheln.back())) return false;
      } else if (c == 'n') {
        if (!literal("null")) return false;  // a null element is an empty tile
      } else {
        const char* art = artVon(c);
        if (!art) return falsch("looking for beginning of value");
        if (!ueberspringen(1)) return false;
        typFehler(std::string("json: cannot unmarshal ") + art +
                  " into Go value of type orvana.Kachel");
      }
      leerUeberspringen();
      if (amEnde()) return false;
      if (t_[p_] == ',') {
        ++p_;
        continue;
      }
      if (t_[p_] == ']') {
        ++p_;
        return true;
      }
      return falsch("after array element");
    }
  }

  bool leseKachel(Kachel& k) {
    ++p_;
    leerUeberspringen();
    if (amEnde()) return false;
    if (t_[p_] == '}') {
      ++p_;
      return true;
    }
    for (;;) {
      leerUeberspringen();
      if (amEnde()) return false;
      if (!schluessel(&schluessel_)) return false;
      leerUeberspringen();
      if (amEnde()) return false;
      const Feld* f = feldFuer(schluessel_);
      char c = t_[p_];
      if (!f) {
        if (!ueberspringen(2)) return false;  // unknown keys are ignored
      } else if (c == '"') {
        if (!text(&(k.*(f->wert)))) return false;  // a later duplicate overwrites
      } else if (c == 'n') {
        if (!literal("null")) return false;  // null leaves the field as it is
      } else {
        const char* art = artVon(c);
        if (!art) return falsch("looking for beginning of value");
        if (!ueberspringen(2)) return false;
        typFehler(std::string("json: cannot unmarshal ") + art +
                  " into Go struct field Kachel." + std::string(f->name) + " of type string");
      }
      leerUeberspringen();
      if (amEnde()) return false;
      if (t_[p_] == ',') {
        ++p_;
        continue;
      }
      if (t_[p_] == '}') {
        ++p_;
        return true;
      }
      return falsch("after object key:value pair");
    }
  }
};

}  // namespace

std::string boardKompakt(const Board& b) { return schreibeBoard(b, false); }

std::string boardEingerueckt(const Board& b) { return schreibeBoard(b, true) + "\n"; }

Wert<Board> boardLesen(std::string_view text) { return Leser(text, false).lesen(); }

Wert<Board> boardImportLesen(std::string_view text) { return Leser(text, true).lesen(); }

}  // namespace orvana
