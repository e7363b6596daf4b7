// Group codes, blocks and the tile template functions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/gruppen.hpp"
#include "board/kachelfunktionen.hpp"

namespace orvana {
namespace {

// codeParsen trims blanks, Unicode ones included, and splits at the last dot. A signed 64-bit
// integer before the dot is the rank, and the trimmed rest is the group, with an empty group
// becoming "0". If the part before the dot is not an integer, the rank is 0 and the group is the
// text after the last dot. A code without a dot is the rank if it parses, else the group itself.
// For example, "1.2.3" splits into "1.2" and "3", giving rank 0 and group "3".
TEST(CodeParsen, Tabelle) {
  struct Fall {
    std::string code;
    std::string gruppe;
    int64_t ordnung;
  };
  const std::vector<Fall> faelle = {
      {"1.0", "0", 1},
      {"2.1", "1", 2},
      {"3", "0", 3},
      {"-2", "0", -2},
      {"+5", "0", 5},
      {"abc", "abc", 0},
      {"1.2.3", "3", 0},  // "1.2" before the last dot is no integer
      {".7", "7", 0},
      {"4.", "0", 4},
      {" 12 . ab ", "ab", 12},
      {"", "0", 0},
      {"   ", "0", 0},
      {"\u3000\u00a0 3.b \t\n", "b", 3},  // Unicode white space is trimmed too
      {"1 2", "1 2", 0},
      {"x.y", "y", 0},
      {"1.A", "A", 1},
      {"007.1", "1", 7},
      {"9223372036854775807", "0", INT64_MAX},
      {"-9223372036854775808", "0", INT64_MIN},
      {"9223372036854775808", "9223372036854775808", 0},  // out of range: the whole code is the group
      {"-9223372036854775809.x", "x", 0},
      {"+.g", "g", 0},
      {"-", "-", 0},
      {"1_000.z", "z", 0},
      // Trailing blanks of every kind, and bytes that are no blank.
      {"2.b\u00a0", "b", 2},
      {"2.b\u2003\v", "b", 2},
      {"\u00a0", "0", 0},
      {"1.\u2003", "0", 1},
      {"x\x85", "x\x85", 0},  // a lone continuation byte, not U+0085
      {"3.\xc2", "\xc2", 3},
  };
  for (const auto& f : faelle) {
    GruppenCode gc = codeParsen(f.code);
    EXPECT_EQ(gc.gruppe, f.gruppe) << "code \"" << f.code << "\"";
    EXPECT_EQ(gc.ordnung, f.ordnung) << "code \"" << f.code << "\"";
  }
}

// klasse prefixes k- to one of the seven size names in the cases, and spanCols gives their column
// span. Other names, including case or blank variants, the empty string and an already prefixed
// name, count as mittel with 2 columns.
TEST(Groessen, KlasseUndSpalten) {
  struct Fall {
    std::string groesse;
    std::string klasse;
    int cols;
  };
  const std::vector<Fall> faelle = {
      {"klein", "k-klein", 1},       {"mittel", "k-mittel", 2},        {"breit", "k-breit", 4},
      {"gross", "k-gross", 4},       {"sehr-breit", "k-sehr-breit", 8}, {"sehr-lang", "k-sehr-lang", 2},
      {"sehr-gross", "k-sehr-gross", 6}, {"", "k-mittel", 2},           {"riesig", "k-mittel", 2},
      {"Gross", "k-mittel", 2},      {" gross", "k-mittel", 2},         {"klein ", "k-mittel", 2},
      {"k-klein", "k-mittel", 2},
  };
  for (const auto& f : faelle) {
    EXPECT_EQ(klasse(f.groesse), f.klasse) << f.groesse;
    EXPECT_EQ(spanCols(f.groesse), f.cols) << f.groesse;
  }
}

// An empty login returns the URL unchanged. Otherwise each lowercase {login} is replaced by the
// percent-encoded login. Only when there is no placeholder is login= appended, joined by & if the
// URL contains a ? anywhere and by ? otherwise, and a blank there becomes +. Letters, digits and
// -_.~ stay as they are, and other bytes become %XX in upper case.
TEST(Ziel, MitUndOhneLogin) {
  struct Fall {
    std::string url, login, ziel;
  };
  const std::vector<Fall> faelle = {
      {"/app?x=1", "a b", "/app?x=1&login=a+b"},
      {"/app", "a&b", "/app?login=a%26b"},
      {"/u/{login}/start?id={login}", "ä", "/u/%C3%A4/start?id=%C3%A4"},
      {"/u/{login}", "", "/u/{login}"},
      {"https://x.example/?q", "", "https://x.example/?q"},
      {"/a#frag", "x", "/a#frag?login=x"},  // the fragment is not looked at
      {"/a#f?y", "x", "/a#f?y&login=x"},
      {"", "x", "?login=x"},
      {"/p", "Az09-_.~", "/p?login=Az09-_.~"},
      {"/p", "a/b=c?d+e%f@g", "/p?login=a%2Fb%3Dc%3Fd%2Be%25f%40g"},
      {"/{LOGIN}", "x", "/{LOGIN}?login=x"},  // the placeholder is case-sensitive
      {"{login}{login}", "a", "aa"},
      {"/{login", "a", "/{login?login=a"},
  };
  for (const auto& f : faelle) EXPECT_EQ(ziel(f.url, f.login), f.ziel) << f.url << " / " << f.login;
}

// Builds a test tile whose URL is derived from the label; only label, group code and size vary.
Kachel k(std::string label, std::string gruppe, std::string groesse = "") {
  Kachel t;
  t.Label = label;
  t.URL = "/" + label;
  t.Gruppe = gruppe;
  t.Groesse = groesse;
  return t;
}

// Blocks as "name:cols:label@index,label@index" for compact comparison.
std::vector<std::string> bild(const std::vector<GruppeAnsicht>& gruppen) {
  std::vector<std::string> aus;
  for (const auto& g : gruppen) {
    // Each block is rendered from its group part, its column width and, per tile, the tile's
    // position in the input list.
    std::string s = g.Nummer + ":" + std::to_string(g.Cols) + ":";
    for (size_t i = 0; i < g.Kacheln.size(); ++i) {
      if (i) s += ",";
      s += g.Kacheln[i].Label + "@" + std::to_string(g.Kacheln[i].Index);
    }
    aus.push_back(s);
  }
  return aus;
}

using Bild = std::vector<std::string>;

TEST(GruppiereKacheln, LeereListeGibtKeineBloecke) { EXPECT_TRUE(gruppiereKacheln({}).empty()); }

// Tiles without a code, or with a code of blanks only, all land in block 0 in input order with the
// default width 2.
TEST(GruppiereKacheln, OhneCodeAllesInGruppeNullInGespeicherterReihenfolge) {
  EXPECT_EQ(bild(gruppiereKacheln({k("C", ""), k("A", ""), k("B", "  ")})), (Bild{"0:2:C@0,A@1,B@2"}));
}

// Blocks are ordered by the bytes of the group string, not numerically. So "10" sorts before "2",
// upper case before lower case, and the two-byte ä after all ASCII.
TEST(GruppiereKacheln, GruppenNachBytesSortiert) {
  std::vector<Kachel> liste = {k("a", "1.a"),   k("ae", "1.\u00e4"), k("zwei", "1.2"), k("A", "1.A"),
                               k("zehn", "1.10"), k("eins", "1.1"),  k("null", "1.0"), k("abc", "abc")};
  EXPECT_EQ(bild(gruppiereKacheln(liste)),
            (Bild{"0:2:null@6", "1:2:eins@5", "10:2:zehn@4", "2:2:zwei@2", "A:2:A@3", "a:2:a@0",
                  "abc:2:abc@7", "\u00e4:2:ae@1"}));
}

// Within a block, tiles sort by numeric rank, so -1 < 2 < 10, while Index still records the input
// position.
TEST(GruppiereKacheln, RangAlsZahlStabilBeiGleichstand) {
  EXPECT_EQ(bild(gruppiereKacheln({k("zehn", "10.1"), k("zwei", "2.1"), k("minus", "-1.1")})),
            (Bild{"1:2:minus@2,zwei@1,zehn@0"}));
  // Equal codes keep the stored order; swapping them in the list swaps them on screen.
  EXPECT_EQ(bild(gruppiereKacheln({k("X", "3.0"), k("Y", "3.0"), k("W", "1.0")})),
            (Bild{"0:2:W@2,X@0,Y@1"}));
  EXPECT_EQ(bild(gruppiereKacheln({k("Y", "3.0"), k("X", "3.0"), k("W", "1.0")})),
            (Bild{"0:2:W@2,Y@0,X@1"}));
  // Different ranks keep their screen order whatever the stored order.
  EXPECT_EQ(bild(gruppiereKacheln({k("B", "2.0"), k("A", "1.0")})), (Bild{"0:2:A@1,B@0"}));
  EXPECT_EQ(bild(gruppiereKacheln({k("A", "1.0"), k("B", "2.0")})), (Bild{"0:2:A@0,B@1"}));
}

// A block is as wide as its widest tile, so one sehr-breit tile makes the whole block 8 columns
// wide. In the second call each group gets its own width, and the unknown Gross counts as 2.
TEST(GruppiereKacheln, BlockBreiteIstBreitesteKachel) {
  EXPECT_EQ(bild(gruppiereKacheln({k("k1", "1.0", "klein"), k("sb", "2.0", "sehr-breit"),
                                   k("k2", "3.0", "klein"), k("k3", "4.0", "klein")})),
            (Bild{"0:8:k1@0,sb@1,k2@2,k3@3"}));
  EXPECT_EQ(bild(gruppiereKacheln({k("a", "1.x", "klein"), k("b", "2.x", "klein"), k("l", "1.y", "sehr-lang"),
                                   k("g", "1.z", "Gross"), k("s", "1.w", "sehr-gross"), k("r", "1.v", "breit")})),
            (Bild{"v:4:r@5", "w:6:s@4", "x:1:a@0,b@1", "y:2:l@2", "z:2:g@3"}));
}

// KachelAnsicht derives from Kachel, so casting back compares all seven fields. Index is the input
// position, here 1. The block for code "2.g" is named g and sorts after the block for "1.a".
TEST(GruppiereKacheln, AnsichtTraegtAlleFelder) {
  Kachel t{"L", "/u", "/i.png", "2.g", "breit", "/b.jpg", "anna"};
  auto gruppen = gruppiereKacheln({k("x", "1.a"), t});
  ASSERT_EQ(gruppen.size(), 2u);
  const KachelAnsicht& ka = gruppen[1].Kacheln.at(0);
  EXPECT_EQ(static_cast<const Kachel&>(ka), t);
  EXPECT_EQ(ka.Index, 1);
  EXPECT_EQ(gruppen[1].Nummer, "g");
}

}  // namespace
}  // namespace orvana
