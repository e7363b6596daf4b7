#include "admin/csv.hpp"

#include "core/text.hpp"

namespace orvana {

namespace {

// Unicode white space, the set the readers of this format skip at a field's start.
bool leer(int32_t cp) {
  switch (cp) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ': case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
  }
  return cp >= 0x2000 && cp <= 0x200A;
}

// Hands out the input line by line, each with its LF; CR LF becomes LF, and a CR
// right before the end of the input is dropped.
class Zeilen {
 public:
  explicit Zeilen(std::string_view t) : text_(t) {}
  // false at the end of the input (the line is then empty).
  bool naechste(std::string& zeile) {
    zeile.clear();
    if (pos_ >= text_.size()) return false;
    size_t nl = text_.find('\n', pos_);
    if (nl == std::string_view::npos) {
      zeile.assign(text_.substr(pos_));
      pos_ = text_.size();
      if (zeile.back() == '\r') zeile.pop_back();
    } else {
      zeile.assign(text_.substr(pos_, nl + 1 - pos_));
      pos_ = nl + 1;
    }
    size_t n = zeile.size();
    if (n >= 2 && zeile[n - 2] == '\r' && zeile[n - 1] == '\n') {
      zeile[n - 2] = '\n';
      zeile.pop_back();
    }
    ++nummer_;
    return true;
  }
  int nummer() const { return nummer_; }

 private:
  std::string_view text_;
  size_t pos_ = 0;
  int nummer_ = 0;
};

size_t nlLaenge(std::string_view s) { return !s.empty() && s.back() == '\n' ? 1 : 0; }

Fehler parseFehler(int zeile, size_t spalte, const char* was) {
  return Fehler{"parse error on line " + std::to_string(zeile) + ", column " +
                std::to_string(spalte) + ": " + was};
}

constexpr const char* NACKTES_ZEICHEN = "bare \" in non-quoted-field";
constexpr const char* ANFUEHRUNG = "extraneous or missing \" in quoted-field";

}  // namespace

Wert<std::vector<CsvZeile>> csvLesen(std::string_view text) {
  std::vector<CsvZeile> zeilen;
  Zeilen leser(text);
  std::string zeile;
  for (;;) {
    bool da = false;
    while ((da = leser.naechste(zeile))) {
      if (zeile.size() != nlLaenge(zeile)) break;  // skip empty lines
    }
    if (!da) return zeilen;

    CsvZeile felder;
    std::string_view rest = zeile;
    size_t spalte = 1;  // byte column of rest's start, for the error text
    for (;;) {
      // White space at the field's start is skipped (a field of blanks only is empty).
      size_t i = 0;
      while (i < rest.size()) {
        size_t l = 1;
        int32_t cp = utf8Lesen(rest, i, l);
        if (!leer(cp)) break;
        i += l;
      }
      rest.remove_prefix(i);
      spalte += i;

      if (rest.empty() || rest[0] != '"') {
        size_t komma = rest.find(',');
        std::string_view feld =
            komma != std::string_view::npos ? rest.substr(0, komma) : rest.substr(0, rest.size() - nlLaenge(rest));
        if (size_t q = feld.find('"'); q != std::string_view::npos)
          return std::unexpected(parseFehler(leser.nummer(), spalte + q, NACKTES_ZEICHEN));
        felder.emplace_back(feld);
        if (komma == std::string_view::npos) break;
        rest.remove_prefix(komma + 1);
        spalte += komma + 1;
        continue;
      }

      // Quoted field: may run over several lines; "" stands for one quote.
      std::string feld;
      rest.remove_prefix(1);
      spalte += 1;
      bool zeilenEnde = false;
      for (;;) {
        size_t q = rest.find('"');
        if (q != std::string_view::npos) {
          feld.append(rest.substr(0, q));
          rest.remove_prefix(q + 1);
          spalte += q + 1;
          if (!rest.empty() && rest[0] == '"') {
            feld.push_back('"');
            rest.remove_prefix(1);
            spalte += 1;
          } else if (!rest.empty() && rest[0] == ',') {
            rest.remove_prefix(1);
            spalte += 1;
            break;
          } else if (rest.size() == nlLaenge(rest)) {
            zeilenEnde = true;
            break;
          } else {
            return std::unexpected(parseFehler(leser.nummer(), spalte - 1, ANFUEHRUNG));
          }
        } else if (!rest.empty()) {
          feld.append(rest);
          leser.naechste(zeile);  // at the end of the input the line stays empty
          rest = zeile;
          spalte = 1;
        } else {
          // The input ended inside the quotes.
          return std::unexpected(parseFehler(leser.nummer(), spalte, ANFUEHRUNG));
        }
      }
      felder.push_back(std::move(feld));
      if (zeilenEnde) break;
    }
    zeilen.push_back(std::move(felder));
  }
}

bool csvBrauchtAnfuehrung(std::string_view feld) {
  if (feld.empty()) return false;
  if (feld == "\\.") return true;
  if (feld.find_first_of(",\"\r\n") != std::string_view::npos) return true;
  size_t l = 1;
  return leer(utf8Lesen(feld, 0, l));
}

std::string csvZeile(const CsvZeile& felder) {
  std::string aus;
  for (size_t i = 0; i < felder.size(); ++i) {
    if (i > 0) aus.push_back(',');
    const std::string& f = felder[i];
    if (!csvBrauchtAnfuehrung(f)) {
      aus += f;
      continue;
    }
    aus.push_back('"');
    for (char c : f) {
      if (c == '"') aus += "\"\"";
      else aus.push_back(c);
    }
    aus.push_back('"');
  }
  aus.push_back('\n');
  return aus;
}

}  // namespace orvana
