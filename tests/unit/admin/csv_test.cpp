// The CSV reader and writer of the user import and export.
#include <gtest/gtest.h>

#include "admin/csv.hpp"

using namespace orvana;
using Zeilen = std::vector<CsvZeile>;

namespace {

Zeilen lesen(std::string_view text) {
  auto r = csvLesen(text);
  EXPECT_TRUE(r.has_value()) << "not readable: " << (r ? "" : r.error().meldung);
  return r ? *r : Zeilen{};
}

}  // namespace

TEST(CsvLesen, GueltigeDateien) {
  struct Fall {
    const char* name;
    std::string text;
    Zeilen erwartet;
  };
  const Fall faelle[] = {
      {"empty file", "", {}},
      {"only line ends", "\n\r\n\n", {}},
      {"header and row, LF", "name,email,rolle,passwort\nanna,a@x.de,user,\n",
       {{"name", "email", "rolle", "passwort"}, {"anna", "a@x.de", "user", ""}}},
      {"CR LF and a last row without line end", "a,b\r\nc,d", {{"a", "b"}, {"c", "d"}}},
      {"a CR before the end of input is dropped", "a,b\r", {{"a", "b"}}},
      {"empty lines between rows are skipped", "a\n\n\r\nb\n", {{"a"}, {"b"}}},
      {"rows of any length", "a\nb,c,d,e,f\n", {{"a"}, {"b", "c", "d", "e", "f"}}},
      {"leading white space skipped, trailing kept", "  a , \tb,\xC2\xA0" "c\n", {{"a ", "b", "c"}}},
      {"a line of blanks is one empty field", "   \n", {{""}}},
      {"quoted comma, doubled quote", "\"a,b\",\"say \"\"hi\"\"\"\n", {{"a,b", "say \"hi\""}}},
      {"quoted field after blanks", "x,  \"a,b\"\n", {{"x", "a,b"}}},
      {"quoted line break, CR LF inside becomes LF", "\"zwei\r\nzeilen\",x\r\n", {{"zwei\nzeilen", "x"}}},
      {"quoted field at end of input", "\"a\"", {{"a"}}},
      {"empty quoted field", "\"\",b\n", {{"", "b"}}},
      {"a lone CR in an unquoted field is data", "a\rb,c\n", {{"a\rb", "c"}}},
      {"trailing comma gives an empty last field", "a,\n", {{"a", ""}}},
      {"semicolons are no separator", "anna;a@x.de;user;geheim\n", {{"anna;a@x.de;user;geheim"}}},
      {"backslash dot and UTF-8 pass through", "\\.,äöü\n", {{"\\.", "äöü"}}},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(lesen(f.text), f.erwartet);
  }
}

TEST(CsvLesen, UnlesbareDateien) {
  const char* faelle[] = {
      "a\"b,c\n",           // quote inside an unquoted field
      "name\nanna,x\"\n",   // ... in a later row
      "\"a\"b,c\n",         // text after the closing quote
      "\"a\" ,b\n",         // even a blank after the closing quote
      "\"offen,b\n",        // never closed
      "\"offen\nweiter\n",  // never closed across lines
      "a,\"b\"\"\n",        // a doubled quote, then the input ends inside the quotes
  };
  for (const char* text : faelle) {
    auto r = csvLesen(text);
    EXPECT_FALSE(r.has_value()) << text;
    if (!r) {
      EXPECT_NE(r.error().meldung.find("line"), std::string::npos) << r.error().meldung;
    }
  }
}

TEST(CsvSchreiben, AnfuehrungNurWoNoetig) {
  struct Fall {
    std::string feld;
    std::string geschrieben;
  };
  const Fall faelle[] = {
      {"", ""},
      {"anna", "anna"},
      {"a@x.de", "a@x.de"},
      {"trailing ", "trailing "},
      {"a,b", "\"a,b\""},
      {"sagt \"hallo\"", "\"sagt \"\"hallo\"\"\""},
      {"zwei\nzeilen", "\"zwei\nzeilen\""},
      {"cr\rhier", "\"cr\rhier\""},
      {" vorn", "\" vorn\""},
      {"\tvorn", "\"\tvorn\""},
      {"\xC2\xA0vorn", "\"\xC2\xA0vorn\""},
      {"\\.", "\"\\.\""},
      {"\\.x", "\\.x"},
      {"äöü", "äöü"},
  };
  for (const auto& f : faelle) {
    EXPECT_EQ(csvZeile({f.feld}), f.geschrieben + "\n") << f.feld;
  }
  EXPECT_EQ(csvZeile({"anna", "", "user", ""}), "anna,,user,\n");
}

TEST(CsvSchreiben, RundreiseUeberDenLeser) {
  // Everything the writer produces reads back to the same fields, except white space
  // at the start of an unquoted field (there is none: such fields are quoted).
  const Zeilen zeilen = {
      {"name", "email", "rolle", "passwort"},
      {"a,b", "\"q\"", "zwei\nzeilen", ""},
      {" vorn", "\\.", "cr\rmitte", "x"},
      {"", "", "", ""},
  };
  std::string text;
  for (const auto& z : zeilen) text += csvZeile(z);
  EXPECT_EQ(lesen(text), zeilen);
}
