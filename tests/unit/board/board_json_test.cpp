// The board file format: exact bytes written, reading rules and their error texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/kachel.hpp"

namespace orvana {
namespace {

// Builds a tile from positional fields in declaration order: label, URL, icon, group code, size,
// image, login. Unset fields stay empty.
Kachel kachel(std::string label, std::string url, std::string icon = "", std::string gruppe = "",
              std::string groesse = "", std::string bild = "", std::string login = "") {
  return Kachel{label, url, icon, gruppe, groesse, bild, login};
}

// Wraps tiles in a board whose null mark is false; the cases spell a null board as Board{{},
// true}.
Board board(std::vector<Kachel> k) { return Board{std::move(k), false}; }

// ---------------------------------------------------------------- writer

struct SchreibFall {
  // Printed with a failing expectation to identify the case.
  const char* name;
  Board b;
  std::string kompakt;
};

TEST(BoardSchreiben, KompakteForm) {
  const std::vector<SchreibFall> faelle = {
      {"leer", board({}), "[]"},
      {"null", Board{{}, true}, "null"},
      {"null mit Kacheln wird Array", Board{{kachel("A", "/x")}, true},
       R"([{"label":"A","url":"/x"}])"},
      {"nur label und url", board({kachel("A", "/x")}), R"([{"label":"A","url":"/x"}])"},
      {"leere Kachel behaelt label und url", board({Kachel{}}), R"([{"label":"","url":""}])"},
      {"alle Felder in fester Reihenfolge",
       board({kachel("L", "U", "I", "1.0", "klein", "B", "anna")}),
       R"([{"label":"L","url":"U","icon":"I","gruppe":"1.0","groesse":"klein","bild":"B","login":"anna"}])"},
      {"leere Felder dazwischen fehlen", board({kachel("", "", "", "", "breit", "", "x")}),
       R"([{"label":"","url":"","groesse":"breit","login":"x"}])"},
      {"zwei Kacheln", board({kachel("A", "/a"), kachel("B", "/b")}),
       R"([{"label":"A","url":"/a"},{"label":"B","url":"/b"}])"},
      {"HTML-Zeichen", board({kachel("<b>&", "/a?b=1&c=2")}),
       R"([{"label":"\u003cb\u003e\u0026","url":"/a?b=1\u0026c=2"}])"},
      {"Anfuehrung und Backslash", board({kachel("a\"b\\c", "/")}),
       R"([{"label":"a\"b\\c","url":"/"}])"},
      {"Steuerzeichen", board({kachel(std::string("\n\r\t\b\f\x01\x1f\x7f", 8), "/")}),
       "[{\"label\":\"\\n\\r\\t\\b\\f\\u0001\\u001f\x7f\",\"url\":\"/\"}]"},
      {"NUL-Byte", board({kachel(std::string("a\0b", 3), "/")}),
       R"([{"label":"a\u0000b","url":"/"}])"},
      {"Zeilen- und Absatztrenner", board({kachel("a\u2028b\u2029c", "/")}),
       R"([{"label":"a\u2028b\u2029c","url":"/"}])"},
      {"Umlaute, Emoji und U+FFFD bleiben UTF-8", board({kachel("Ankündigungen 😀 \uFFFD", "/")}),
       "[{\"label\":\"Ankündigungen 😀 \uFFFD\",\"url\":\"/\"}]"},
      {"ungueltiges UTF-8 je Byte als U+FFFD",
       board({kachel("a\xff" "b\xc3" "c\xed\xa0\x80" "d\xc0\xaf", "/")}),
       R"([{"label":"a\ufffdb\ufffdc\ufffd\ufffd\ufffdd\ufffd\ufffd","url":"/"}])"},
      {"abgeschnittene Folge am Ende", board({kachel("ok\xe2\x82", "/")}),
       R"([{"label":"ok\ufffd\ufffd","url":"/"}])"},
  };
  // The case name is streamed so a failure shows which case broke.
  for (const auto& f : faelle) EXPECT_EQ(boardKompakt(f.b), f.kompakt) << f.name;
}

// The indented form uses two spaces per level and one space after each colon. Commas end the
// lines, and the text ends with a final line feed.
TEST(BoardSchreiben, EingerueckteFormByteGenau) {
  // One tile with label, URL and code: seven lines and a final line feed.
  EXPECT_EQ(boardEingerueckt(board({kachel("A", "/x", "", "1.0")})),
            "[\n"
            "  {\n"
            "    \"label\": \"A\",\n"
            "    \"url\": \"/x\",\n"
            "    \"gruppe\": \"1.0\"\n"
            "  }\n"
            "]\n");
  // An empty board and a null board each stay on one line, told apart only by the null mark.
  EXPECT_EQ(boardEingerueckt(board({})), "[]\n");
  EXPECT_EQ(boardEingerueckt(Board{{}, true}), "null\n");
  // A tile with all fields empty still writes its label and url, and the escaping matches the
  // compact form.
  EXPECT_EQ(boardEingerueckt(board({kachel("A&B", "/a", "/i.png", "", "", "", "x"), Kachel{}})),
            "[\n"
            "  {\n"
            "    \"label\": \"A\\u0026B\",\n"
            "    \"url\": \"/a\",\n"
            "    \"icon\": \"/i.png\",\n"
            "    \"login\": \"x\"\n"
            "  },\n"
            "  {\n"
            "    \"label\": \"\",\n"
            "    \"url\": \"\"\n"
            "  }\n"
            "]\n");
}

// ---------------------------------------------------------------- reader

struct LeseFall {
  const char* name;
  // The complete input handed to the reader.
  std::string text;
  std::string erwartet;  // compact form of the board read, or "FEHLER: " and the message
};

// Turns a read result into one comparable string, so success and failure cases share the same
// expectation column.
std::string ergebnis(const Wert<Board>& r) {
  if (!r) return "FEHLER: " + r.error().meldung;
  return boardKompakt(*r);
}

// Keys match the known fields regardless of case, including the folds of long s and dotless i, but
// no other non-ASCII letters; unknown keys of any type are skipped. When a field appears twice,
// the later key wins whether it matched exactly or by folding. A null value leaves the field as it
// was, and a null array element gives an empty tile. A wrong type anywhere fails the whole read
// with the first such error, but a syntax error takes precedence even when it comes after the type
// error.
TEST(BoardLesen, Regeln) {
  const std::vector<LeseFall> faelle = {
      {"gross geschriebene Schluessel und unbekannter Schluessel",
       R"([{"Label":"A","URL":"/x","Farbe":"rot"}])", R"([{"label":"A","url":"/x"}])"},
      {"Gross/klein beliebig gemischt", R"([{"lAbEl":"A","GRUPPE":"1.0","Groesse":"klein"}])",
       R"([{"label":"A","url":"","gruppe":"1.0","groesse":"klein"}])"},
      {"Unicode-Faltung langes s und punktloses i", "[{\"groe\u017f\u017fe\":\"gross\",\"\u0131con\":\"/i\"}]",
       R"([{"label":"","url":"","icon":"/i","groesse":"gross"}])"},
      {"anderes Nicht-ASCII passt nicht", "[{\"l\u00e4bel\":\"x\"}]", R"([{"label":"","url":""}])"},
      {"spaetere Dublette gewinnt (exakt zuletzt)", R"([{"Label":"b","label":"a"}])",
       R"([{"label":"a","url":""}])"},
      {"spaetere Dublette gewinnt (Faltung zuletzt)", R"([{"label":"a","Label":"b"}])",
       R"([{"label":"b","url":""}])"},
      {"null laesst Feld unveraendert", R"([{"label":"a","label":null,"url":null}])",
       R"([{"label":"a","url":""}])"},
      {"null-Element ist leere Kachel", R"([null,{"label":"A"}])",
       R"([{"label":"","url":""},{"label":"A","url":""}])"},
      {"leeres Objekt", "[{}]", R"([{"label":"","url":""}])"},
      {"leeres Array", "[]", "[]"},
      {"null auf oberster Ebene", "null", "null"},
      {"Leerraum ueberall", " \n[ {\t\"url\" : \"/x\" ,\r\n \"label\":\"A\" } , null ]\r\n",
       R"([{"label":"A","url":"/x"},{"label":"","url":""}])"},
      {"PostgreSQL-normalisiert: umsortiert, Leerzeichen, rohe Zeichen",
       R"([{"url": "/a?b=1&c=2", "bild": "/b.jpg", "icon": "/i.png", "label": "<A>", "login": "ä", "gruppe": "1.0", "groesse": "klein"}, {"url": "/y", "label": "B"}])",
       R"([{"label":"\u003cA\u003e","url":"/a?b=1\u0026c=2","icon":"/i.png","gruppe":"1.0","groesse":"klein","bild":"/b.jpg","login":"ä"},{"label":"B","url":"/y"}])"},
      {"unbekannte Schluessel jeden Typs",
       R"([{"x":1.5e-3,"y":[true,false,null,{"z":[[]]}],"w":{},"label":"A"}])",
       R"([{"label":"A","url":""}])"},
      {"Escapes im Text", R"([{"label":"\u003c\u0026\/\"\\\n\t\u00e4"}])",
       "[{\"label\":\"\\u003c\\u0026/\\\"\\\\\\n\\t\u00e4\",\"url\":\"\"}]"},
      {"Escapes im Schluessel", R"([{"\u006cabel":"A"}])", R"([{"label":"A","url":""}])"},
      {"Surrogatpaar", R"([{"label":"\ud83d\ude00"}])", "[{\"label\":\"😀\",\"url\":\"\"}]"},
      {"einzelne Surrogate als U+FFFD", R"([{"label":"\ud800|\udc00|\ud800\u0041"}])",
       "[{\"label\":\"\uFFFD|\uFFFD|\uFFFDA\",\"url\":\"\"}]"},
      {"ungueltiges UTF-8 im Text als U+FFFD", "[{\"label\":\"a\xff" "b\"}]",
       "[{\"label\":\"a\uFFFDb\",\"url\":\"\"}]"},

      // Wrong types fail the whole read.
      {"Zahl als label", R"([{"label":5}])",
       "FEHLER: json: cannot unmarshal number into Go struct field Kachel.label of type string"},
      {"bool als url", R"([{"url":true}])",
       "FEHLER: json: cannot unmarshal bool into Go struct field Kachel.url of type string"},
      {"Array als icon, Schluessel gross", R"([{"Icon":["x"]}])",
       "FEHLER: json: cannot unmarshal array into Go struct field Kachel.icon of type string"},
      {"Objekt als gruppe", R"([{"gruppe":{"a":1}}])",
       "FEHLER: json: cannot unmarshal object into Go struct field Kachel.gruppe of type string"},
      {"erster Typfehler zaehlt", R"([{"label":"ok"},{"login":1,"bild":false}])",
       "FEHLER: json: cannot unmarshal number into Go struct field Kachel.login of type string"},
      {"Text als Element", R"(["x"])",
       "FEHLER: json: cannot unmarshal string into Go value of type orvana.Kachel"},
      {"Zahl als Element", R"([{"label":"A"},7])",
       "FEHLER: json: cannot unmarshal number into Go value of type orvana.Kachel"},
      {"Objekt statt Array", R"({"label":"A"})",
       "FEHLER: json: cannot unmarshal object into Go value of type []orvana.Kachel"},
      {"Text statt Array", R"("[]")",
       "FEHLER: json: cannot unmarshal string into Go value of type []orvana.Kachel"},

      // Syntax errors.
      {"leer", "", "FEHLER: unexpected end of JSON input"},
      {"nur Leerraum", " \n ", "FEHLER: unexpected end of JSON input"},
      {"abgeschnitten", R"([{"label":"A")", "FEHLER: unexpected end of JSON input"},
      {"abgeschnittenes Literal", "nul", "FEHLER: unexpected end of JSON input"},
      {"Syntaxfehler schlaegt fruehen Typfehler", R"([{"label":5}] x)",
       "FEHLER: invalid character 'x' after top-level value"},
      {"Typfehler und Ende fehlt", R"([{"label":5})", "FEHLER: unexpected end of JSON input"},
      {"Komma vor ]", "[1,]", "FEHLER: invalid character ']' looking for beginning of value"},
      {"Komma vor }", R"([{"label":"a",}])",
       "FEHLER: invalid character '}' looking for beginning of object key string"},
      {"Doppelpunkt fehlt", R"([{"label" "a"}])", "FEHLER: invalid character '\"' after object key"},
      {"Komma fehlt im Objekt", R"([{"label":"a" "url":"b"}])",
       "FEHLER: invalid character '\"' after object key:value pair"},
      {"Komma fehlt im Array", "[{} {}]", "FEHLER: invalid character '{' after array element"},
      {"falsches Literal", "[tru]", "FEHLER: invalid character ']' in literal true (expecting 'e')"},
      {"Null mit Tippfehler", "nil", "FEHLER: invalid character 'i' in literal null (expecting 'u')"},
      {"fuehrende Null", "[01]", "FEHLER: invalid character '1' after array element"},
      {"Minus allein", "[-]", "FEHLER: invalid character ']' in numeric literal"},
      {"Punkt ohne Ziffer", "[1.]", "FEHLER: invalid character ']' after decimal point in numeric literal"},
      {"Exponent ohne Ziffer", "[1e+]", "FEHLER: invalid character ']' in exponent of numeric literal"},
      {"Steuerzeichen im Text", "[\"a\x01\"]", "FEHLER: invalid character '\\x01' in string literal"},
      {"Zeilenumbruch im Text", "[\"a\nb\"]", "FEHLER: invalid character '\\n' in string literal"},
      {"falsches Escape", R"(["\x"])", "FEHLER: invalid character 'x' in string escape code"},
      {"falsches \\u", R"(["\u12g4"])", "FEHLER: invalid character 'g' in \\u hexadecimal character escape"},
      {"einfaches Anfuehrungszeichen", "['a']", "FEHLER: invalid character '\\'' looking for beginning of value"},
      {"Byte-Order-Mark", "\xef\xbb\xbf[]", "FEHLER: invalid character '\u00ef' looking for beginning of value"},
      {"zweiter Wert", "[] []", "FEHLER: invalid character '[' after top-level value"},
      {"Text nach null", "null x", "FEHLER: invalid character 'x' after top-level value"},
  };
  // The syntax check covers the whole text: a byte-order mark, a second value or any non-blank
  // byte after the top-level value is an error. Input that ends inside a value or a literal
  // reports unexpected end of input rather than a bad character.
  for (const auto& f : faelle) EXPECT_EQ(ergebnis(boardLesen(f.text)), f.erwartet) << f.name;
}

// Decoded text bytes where plain runs, escapes, multi-byte characters and invalid bytes
// meet at the start, in the middle and at the end of a string.
TEST(BoardLesen, TextBytesAnDenGrenzen) {
  struct Fall {
    const char* name;
    std::string json;   // the label's raw bytes between the quotes
    std::string label;  // as decoded
  };
  const std::vector<Fall> faelle = {
      {"leer", "", ""},
      {"nur ungueltiges Byte", "\xff", "\uFFFD"},
      {"ungueltig an beiden Enden", "\xff" "a\xfe", "\uFFFDa\uFFFD"},
      {"Umlaut und abgeschnittene Folge am Ende", "\xc3\xa4\xc3", "\u00e4\uFFFD"},
      {"abgeschnittene Dreibytefolge", "x\xe2\x82", "x\uFFFD\uFFFD"},
      {"kodierter Surrogat je Byte", "\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},
      {"ueberlange Form", "\xc0\xaf", "\uFFFD\uFFFD"},
      {"Escapes um ungueltiges Byte", "\\n\xff\\t", "\n\uFFFD\t"},
      {"Escape, roher Umlaut, Escape", "x\\u00e4\xc3\xa4\\/y", "x\u00e4\u00e4/y"},
      {"Escape am Anfang und Ende", "\\\"mitte\\\\", "\"mitte\\"},
      {"langer Lauf vor Escape", "abcdefghijklmnopqrstuvwxyz0123456789\\r", "abcdefghijklmnopqrstuvwxyz0123456789\r"},
      {"Emoji roh vor Escape", "\xf0\x9f\x98\x80\\u0041", "\U0001F600A"},
      {"nur Nicht-ASCII ohne Escape", "\xc3\xa9t\xc3\xa9 \xe2\x80\xa8", "\u00e9t\u00e9 \u2028"},
      {"DEL und hohe ASCII-Zeichen bleiben", "~\x7f", "~\x7f"},
      {"escapte Anfuehrung vor dem Ende", "a\\\"b\\\"", "a\"b\""},
      {"Backslash direkt vor dem Ende", "ab\\\\", "ab\\"},
  };
  // Each raw byte sequence becomes the label of a single tile, so only string decoding is tested.
  // Escapes are resolved and valid UTF-8 is copied. Each invalid or truncated byte becomes one
  // U+FFFD, and overlong and surrogate encodings count as invalid byte by byte.
  for (const auto& f : faelle) {
    auto r = boardLesen("[{\"label\":\"" + f.json + "\"}]");
    // On failure the error text is shown next to the case name.
    ASSERT_TRUE(r) << f.name << ": " << r.error().meldung;
    EXPECT_EQ(r->kacheln.at(0).Label, f.label) << f.name;
  }
  // A later duplicate replaces a longer value completely, whether decoded or copied.
  for (const char* zweit : {"k", "\\u0041", "\xff"}) {
    auto r = boardLesen(std::string("[{\"label\":\"ein langer erster Wert ohne Escapes\",\"LABEL\":\"") +
                        zweit + "\"}]");
    ASSERT_TRUE(r);
    // The ternary maps each second value to its decoded label: "k" stays, the escape gives "A",
    // and the invalid byte gives U+FFFD.
    EXPECT_EQ(r->kacheln.at(0).Label,
              std::string(zweit) == "k" ? "k" : std::string(zweit) == "\xff" ? "\uFFFD" : "A");
  }
}

// A top-level null, even with blanks around it, reads as an empty board with istNull set, while []
// reads as an empty board without it.
TEST(BoardLesen, NullMarkiertBoard) {
  auto n = boardLesen(" null ");
  ASSERT_TRUE(n);
  EXPECT_TRUE(n->istNull);
  EXPECT_TRUE(n->kacheln.empty());
  auto leer = boardLesen("[]");
  ASSERT_TRUE(leer);
  EXPECT_FALSE(leer->istNull);
}

// boardImportLesen reads only the first JSON value and ignores what follows, even a second array
// or broken JSON. Only a letter glued to the literal null, as in nullx, fails. Its end-of-input
// errors are worded EOF and unexpected EOF, unlike boardLesen. A type error inside the first value
// still fails the import.
TEST(BoardImportLesen, NurDerErsteWertZaehlt) {
  const std::vector<LeseFall> faelle = {
      {"Text nach dem Array", R"([{"label":"A","url":"/x"}] und mehr)", R"([{"label":"A","url":"/x"}])"},
      {"zweites Array", "[][{\"label\":\"B\"}]", "[]"},
      {"kaputtes JSON danach", "[{\"label\":\"A\"}]\n{{{", R"([{"label":"A","url":""}])"},
      {"Leerraum vorn", "\n\t [null]x", R"([{"label":"","url":""}])"},
      {"null und Leerzeichen", "null trailing", "null"},
      {"null direkt gefolgt", "nullx", "FEHLER: invalid character 'x' after top-level value"},
      {"leere Datei", "", "FEHLER: EOF"},
      {"nur Leerraum", "  \n", "FEHLER: EOF"},
      {"abgeschnitten", "[{\"label\":", "FEHLER: unexpected EOF"},
      {"Typfehler im ersten Wert", R"([{"label":5}] x)",
       "FEHLER: json: cannot unmarshal number into Go struct field Kachel.label of type string"},
      {"Objekt statt Array", R"({"label":"A"} [])",
       "FEHLER: json: cannot unmarshal object into Go value of type []orvana.Kachel"},
      {"Array mit Text", R"(["x"])", "FEHLER: json: cannot unmarshal string into Go value of type orvana.Kachel"},
      {"kein JSON", "Hallo", "FEHLER: invalid character 'H' looking for beginning of value"},
  };
  for (const auto& f : faelle) EXPECT_EQ(ergebnis(boardImportLesen(f.text)), f.erwartet) << f.name;
}

TEST(BoardLesen, TiefeVerschachtelungOhneAbsturz) {
  // An unknown key may hold nesting up to the common limit of 10000 levels in all.
  auto verschachtelt = [](size_t n) {
    // With n brackets the depth is 1 for the outer array, 1 for the object, plus n. So 9998
    // reaches exactly 10000 levels and 9999 reaches 10001.
    return "[{\"x\":" + std::string(n, '[') + std::string(n, ']') + ",\"label\":\"A\"}]";
  };
  EXPECT_EQ(ergebnis(boardLesen(verschachtelt(9998))), R"([{"label":"A","url":""}])");
  EXPECT_EQ(ergebnis(boardLesen(verschachtelt(9999))),
            "FEHLER: invalid character '[' exceeded max depth");
  // Far deeper input is refused without running out of stack.
  EXPECT_EQ(ergebnis(boardImportLesen(std::string(1000000, '['))),
            "FEHLER: invalid character '[' exceeded max depth");
}

// ---------------------------------------------------------------- round trips

TEST(BoardRundreise, SchreibenUndLesenGebenDieselbenKacheln) {
  // The tiles cover an empty tile, HTML and quote characters, a padded group code, unknown sizes,
  // a NUL byte, control bytes and separator characters, so every escape path of both writers is
  // read back.
  const Board b = board({
      kachel("A", "/x"),
      Kachel{},
      kachel("<script>&\"'\\", "/a?b=1&c=2#f", "/static/Nextcloud-Logo.png", " 12 . ab ", "sehr-breit",
             "/b\u2028.jpg", "ä b/c"),
      kachel(std::string("\x01\t\n\x7f\0", 5), "\u2029😀", "", "-3.x", "riesig", "", "{login}"),
  });
  // Each writer's output must come back through both readers with equal tiles.
  for (const auto& text : {boardKompakt(b), boardEingerueckt(b)}) {
    auto gelesen = boardLesen(text);
    ASSERT_TRUE(gelesen) << text;
    EXPECT_EQ(gelesen->kacheln, b.kacheln) << text;
    auto importiert = boardImportLesen(text);
    ASSERT_TRUE(importiert) << text;
    EXPECT_EQ(importiert->kacheln, b.kacheln) << text;
  }
  // The indented and compact forms describe the same board.
  EXPECT_EQ(boardKompakt(*boardLesen(boardEingerueckt(b))), boardKompakt(b));
}

// A null board survives import, compact storage and reload, and is still written indented as null
// with a line feed.
TEST(BoardRundreise, NullBleibtNull) {
  auto importiert = boardImportLesen("null");
  ASSERT_TRUE(importiert);
  std::string gespeichert = boardKompakt(*importiert);
  EXPECT_EQ(gespeichert, "null");
  auto geladen = boardLesen(gespeichert);
  ASSERT_TRUE(geladen);
  EXPECT_EQ(boardEingerueckt(*geladen), "null\n");
}

TEST(BoardRundreise, UngueltigesUtf8WirdBeimSchreibenErsetzt) {
  // The writer replaces invalid bytes instead of keeping them, so reading back yields U+FFFD for
  // \xff in the label and for the truncated \xc3 in the URL.
  auto gelesen = boardLesen(boardKompakt(board({kachel("a\xff", "/\xc3")})));
  ASSERT_TRUE(gelesen);
  EXPECT_EQ(gelesen->kacheln.at(0).Label, "a\uFFFD");
  EXPECT_EQ(gelesen->kacheln.at(0).URL, "/\uFFFD");
}

}  // namespace
}  // namespace orvana
