// The compiled templates render byte for byte what kainjow renders from the same source,
// for every page template and for data of every shape the templates meet.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "core/assets.hpp"
#include "core/text.hpp"
#include "core/vorlagen.hpp"

using namespace orvana;

namespace {

std::string kainjow(std::string_view quelle, const Daten& d) {
  kainjow::mustache::mustache m{std::string(quelle)};
  m.set_custom_escape([](const std::string& s) { return htmlEscape(s); });
  return m.render(d);
}

struct Namen {
  std::set<std::string> werte, abschnitte;
};

Namen namenLesen(std::string_view quelle) {
  Namen n;
  static const std::regex tag(R"(\{\{(\{?)\s*([#^/&!>]?)\s*([^}]*?)\s*\}\}\}?)");
  std::string s(quelle);
  for (auto it = std::sregex_iterator(s.begin(), s.end(), tag); it != std::sregex_iterator(); ++it) {
    std::string art = (*it)[2], name = (*it)[3];
    if (art == "#" || art == "^") n.abschnitte.insert(name);
    else if (art.empty() || art == "&") n.werte.insert(name);
  }
  return n;
}

// Puts v under a possibly dotted name ("K.Label" becomes {"K": {"Label": v}}).
void setzen(Daten& d, const std::string& name, const Daten& v) {
  auto punkt = name.find('.');
  if (punkt == std::string::npos || name == ".") {
    d.set(name, v);
    return;
  }
  const std::string kopf = name.substr(0, punkt);
  Daten innen = d.get(kopf) && d.get(kopf)->is_object() ? *d.get(kopf) : Daten{};
  setzen(innen, name.substr(punkt + 1), v);
  d.set(kopf, innen);
}

Daten alleWerte(const Namen& n, const std::string& text) {
  Daten d;
  for (const auto& w : n.werte) setzen(d, w, text);
  return d;
}

enum class Form { Leer, Texte, Wahr, Falsch, Listen, LeereListen, Verschachtelt };

Daten datenFuer(const Namen& n, Form f) {
  const std::string heikel = "<a href=\"x?a=1&b='2'\">Ä</a>  ";
  Daten d;
  switch (f) {
    case Form::Leer:
      return d;
    case Form::Texte:
      d = alleWerte(n, heikel);
      for (const auto& a : n.abschnitte) setzen(d, a, std::string("ja"));
      return d;
    case Form::Wahr:
    case Form::Falsch:
      d = alleWerte(n, "wert");
      for (const auto& a : n.abschnitte) setzen(d, a, f == Form::Wahr);
      return d;
    case Form::Listen:
    case Form::LeereListen:
    case Form::Verschachtelt: {
      // Each section a list of items that carry every name again (inner values shadow
      // outer ones, nested sections see their own lists).
      Liste items;
      if (f != Form::LeereListen) {
        for (int i = 0; i < 2; ++i) {
          Daten item = alleWerte(n, "innen" + std::to_string(i) + heikel);
          if (f == Form::Verschachtelt) {
            for (const auto& a : n.abschnitte) setzen(item, a, i == 0);
          }
          items.push_back(item);
        }
      }
      d = alleWerte(n, "aussen");
      for (const auto& a : n.abschnitte) setzen(d, a, items);
      return d;
    }
  }
  return d;
}

TEST(Vorlagen, KompiliertWieKainjowFuerJedeVorlageUndDatenform) {
  int geprueft = 0;
  for (const auto& [pfad, quelle] : eingebetteteDateien()) {
    if (!pfad.starts_with("templates/") || !pfad.ends_with(".html")) continue;
    const std::string name(pfad.substr(10, pfad.size() - 15));
    const Namen n = namenLesen(quelle);
    for (Form f : {Form::Leer, Form::Texte, Form::Wahr, Form::Falsch, Form::Listen, Form::LeereListen,
                   Form::Verschachtelt}) {
      const Daten d = datenFuer(n, f);
      EXPECT_EQ(rendern(name, d), kainjow(quelle, d)) << name << " form " << static_cast<int>(f);
    }
    ++geprueft;
  }
  EXPECT_GE(geprueft, 9);
}

TEST(Vorlagen, UnbekannteVorlageIstLeer) { EXPECT_EQ(rendern("gibt/es-nicht", Daten{}), ""); }

TEST(Vorlagen, WerteWerdenMaskiertDreifacheKlammernNicht) {
  Daten d;
  d.set("Service", std::string("<x-d>\"A&B\"</x-d>"));
  d.set("Benutzer", std::string("o'v"));
  d.set("Grid", std::string("<div id=\"roh\"></div>"));
  const std::string s = rendern("board/seite", d);
  EXPECT_NE(s.find("&lt;x-d&gt;&#34;A&amp;B&#34;&lt;/x-d&gt;"), std::string::npos);
  EXPECT_NE(s.find("o&#39;v"), std::string::npos);
  EXPECT_NE(s.find("<div id=\"roh\"></div>"), std::string::npos);
  EXPECT_EQ(s.find("<x-d>"), std::string::npos);
}

}  // namespace
