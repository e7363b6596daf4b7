#include <gtest/gtest.h>

#include <string>

#include "announcements/ankuendigungen.hpp"

using orvana::dateiTyp;
using orvana::sanitizeDateiname;

TEST(SanitizeDateiname, Tabelle) {
  struct Fall {
    std::string ein, aus;
  } faelle[] = {
      {"bild.png", "bild.png"},
      {"Foto Sommer (1).JPG", "Foto Sommer _1_.JPG"},
      // one "_" per character, not per byte
      {"Übersicht.pdf", "_bersicht.pdf"},
      {"日本.png", "__.png"},
      {"😀.gif", "_.gif"},
      // invalid UTF-8: one "_" per byte; a surrogate encoding is three invalid bytes
      {"a\xff\xfe.png", "a__.png"},
      {"\xed\xa0\x80.png", "___.png"},
      {"\xc3.png", "_.png"},
      // only the last path element; backslashes and colons are no separators
      {"/etc/passwd", "passwd"},
      {"../../geheim.pdf", "geheim.pdf"},
      {"ordner/unter/", "unter"},
      {"C:\\Users\\Eva\\Bild 1.png", "C__Users_Eva_Bild 1.png"},
      {"..\\..\\x.png", ".._.._x.png"},
      // blanks trimmed after cleaning, also blanks that came from nothing but blanks
      {"  leer .png  ", "leer .png"},
      {"\t.png", "_.png"},
      {"a\nb.png", "a_b.png"},
      {"-_.x y", "-_.x y"},
      // nothing usable left
      {"", ""},
      {"/", ""},
      {"///", ""},
      {".", ""},
      {"..", ""},
      {"a/..", ""},
      {"   ", ""},
      {" .. ", ""},
      {"...", "..."},
      {"a/b/", "b"},
  };
  for (const auto& f : faelle) EXPECT_EQ(sanitizeDateiname(f.ein), f.aus) << "input: " << f.ein;
}

TEST(DateiTyp, Tabelle) {
  struct Fall {
    std::string name, typ;
  } faelle[] = {
      {"a.png", "bild"},  {"a.jpg", "bild"},   {"a.JPEG", "bild"}, {"a.Gif", "bild"},
      {"a.webp", "bild"}, {"a.bmp", "bild"},   {"a.pdf", "pdf"},   {"A.PDF", "pdf"},
      {".png", "bild"},   {"a.png.pdf", "pdf"}, {"a.pdf.exe", ""},  {"a.docx", ""},
      {"a.svg", ""},      {"png", ""},          {"a.", ""},         {"", ""},
      {"ordner.png/datei", ""},                 {"x/y.PnG", "bild"}, {"a.jpg ", ""},
  };
  for (const auto& f : faelle) EXPECT_EQ(dateiTyp(f.name), f.typ) << "name: " << f.name;
}
