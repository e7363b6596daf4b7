// The compiled templates render byte for byte what kainjow renders from the same source,
// for every page template and for data of every shape the templates meet.
#include <gtest/gtest.h>

#include <map>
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

// Test data in a neutral form, turned into both Daten and Ansicht.
struct W;
using Obj = std::map<std::string, W>;
struct W {
  enum class Art { Text, Schalter, Liste, Objekt } art = Art::Text;
  std::string text;
  bool wahr = false;
  std::vector<Obj> liste;  // Liste: the items; Objekt: the one object
};
W text(std::string t) { return W{W::Art::Text, std::move(t), false, {}}; }
W schalter(bool b) { return W{W::Art::Schalter, {}, b, {}}; }
W liste(std::vector<Obj> l) { return W{W::Art::Liste, {}, false, std::move(l)}; }

// Puts v under a possibly dotted name ("K.Label" becomes {"K": {"Label": v}}).
void setzen(Obj& o, const std::string& name, const W& v) {
  auto punkt = name.find('.');
  if (punkt == std::string::npos || name == ".") {
    o[name] = v;
    return;
  }
  W& innen = o[name.substr(0, punkt)];
  if (innen.art != W::Art::Objekt) innen = W{W::Art::Objekt, {}, false, {Obj{}}};
  setzen(innen.liste[0], name.substr(punkt + 1), v);
}

Daten alsDaten(const Obj& o);
Daten alsDaten(const W& w) {
  switch (w.art) {
    case W::Art::Text: return Daten(w.text);
    case W::Art::Schalter: return Daten(w.wahr);
    case W::Art::Objekt: return alsDaten(w.liste[0]);
    case W::Art::Liste: {
      Liste l;
      for (const auto& e : w.liste) l.push_back(alsDaten(e));
      return Daten(l);
    }
  }
  return Daten{};
}
Daten alsDaten(const Obj& o) {
  Daten d;
  for (const auto& [k, v] : o) d.set(k, alsDaten(v));
  return d;
}

Ansicht alsAnsicht(const Obj& o) {
  Ansicht a;
  for (const auto& [k, v] : o) {
    switch (v.art) {
      case W::Art::Text: a.text(k, v.text); break;
      case W::Art::Schalter: a.schalter(k, v.wahr); break;
      case W::Art::Objekt: a.objekt(k, alsAnsicht(v.liste[0])); break;
      case W::Art::Liste: {
        std::vector<Ansicht> l;
        for (const auto& e : v.liste) l.push_back(alsAnsicht(e));
        a.liste(k, std::move(l));
        break;
      }
    }
  }
  return a;
}

Obj alleWerte(const Namen& n, const std::string& t) {
  Obj o;
  for (const auto& w : n.werte) setzen(o, w, text(t));
  return o;
}

enum class Form { Leer, Texte, Wahr, Falsch, Listen, LeereListen, Verschachtelt };

Obj datenFuer(const Namen& n, Form f) {
  const std::string heikel = "<a href=\"x?a=1&b='2'\">Ä</a>  ";
  Obj d;
  switch (f) {
    case Form::Leer:
      return d;
    case Form::Texte:
      d = alleWerte(n, heikel);
      for (const auto& a : n.abschnitte) setzen(d, a, text("ja"));
      return d;
    case Form::Wahr:
    case Form::Falsch:
      d = alleWerte(n, "wert");
      for (const auto& a : n.abschnitte) setzen(d, a, schalter(f == Form::Wahr));
      return d;
    case Form::Listen:
    case Form::LeereListen:
    case Form::Verschachtelt: {
      // Each section a list of items that carry every name again (inner values shadow
      // outer ones, nested sections see their own lists or switches).
      std::vector<Obj> items;
      if (f != Form::LeereListen) {
        for (int i = 0; i < 2; ++i) {
          Obj item = alleWerte(n, "innen" + std::to_string(i) + heikel);
          if (f == Form::Verschachtelt) {
            for (const auto& a : n.abschnitte) setzen(item, a, schalter(i == 0));
          }
          items.push_back(item);
        }
      }
      d = alleWerte(n, "aussen");
      for (const auto& a : n.abschnitte) setzen(d, a, liste(items));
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
      const Obj o = datenFuer(n, f);
      const Daten d = alsDaten(o);
      const std::string soll = kainjow(quelle, d);
      EXPECT_EQ(rendern(name, d), soll) << name << " form " << static_cast<int>(f);
      EXPECT_EQ(rendern(name, alsAnsicht(o)), soll) << name << " form " << static_cast<int>(f) << " (Ansicht)";
    }
    ++geprueft;
  }
  EXPECT_GE(geprueft, 9);
}

TEST(Vorlagen, AnsichtSpaeterGesetztGewinnt) {
  Ansicht a;
  a.text("Service", "alt").text("Benutzer", "u").text("Service", "neu");
  const std::string s = rendern("board/seite", a);
  EXPECT_NE(s.find("neu"), std::string::npos);
  EXPECT_EQ(s.find(">alt"), std::string::npos);
}

// A template set as a field renders exactly as its output set as a text would, wherever
// the name is used: unescaped, escaped, as a section, in a nested list item.
TEST(Vorlagen, VorlagenFeldWieIhreAusgabeAlsText) {
  Obj kachel = {{"Label", text("<K> & 'x'")}, {"Href", text("/a?b=1&c=2")}, {"Klasse", text("k-klein")},
                {"Index", text("0")}, {"HatIcon", schalter(true)}, {"Icon", text("/i.png")},
                {"HatBild", schalter(false)}, {"Bild", text("")}};
  const std::vector<Obj> gridDaten = {
      {},                                                                   // no tiles: the empty note
      {{"Gruppen", liste({Obj{{"Cols", text("2")}, {"Kacheln", liste({kachel, kachel})}}})}},
  };
  for (const auto& g : gridDaten) {
    const std::string grid = rendern("board/grid", alsAnsicht(g));
    ASSERT_FALSE(grid.empty());
    // Every field name of the page and the grid in turn, once as the template, once as text.
    for (const char* name : {"Grid", "Service", "Benutzer"}) {
      Ansicht mitVorlage, mitText;
      mitVorlage.text("Service", "S").text("Benutzer", "B").vorlage(name, "board/grid", alsAnsicht(g));
      mitText.text("Service", "S").text("Benutzer", "B").text(name, grid);
      EXPECT_EQ(rendern("board/seite", mitVorlage), rendern("board/seite", mitText)) << name;
    }
    // As a section name and inside list items (the grid inside the grid's own tiles).
    for (const char* name : {"Gruppen", "Label", "Klasse"}) {
      Obj k2 = kachel;
      k2.erase(name);
      Ansicht item = alsAnsicht(k2), itemText = alsAnsicht(k2);
      item.vorlage(name, "board/grid", alsAnsicht(g));
      itemText.text(name, grid);
      std::vector<Ansicht> ks, ksText;
      ks.push_back(std::move(item));
      ksText.push_back(std::move(itemText));
      Ansicht gruppe, gruppeText;
      gruppe.text("Cols", "1").liste("Kacheln", std::move(ks));
      gruppeText.text("Cols", "1").liste("Kacheln", std::move(ksText));
      std::vector<Ansicht> gs, gsText;
      gs.push_back(std::move(gruppe));
      gsText.push_back(std::move(gruppeText));
      Ansicht a, aText;
      a.liste("Gruppen", std::move(gs));
      aText.liste("Gruppen", std::move(gsText));
      EXPECT_EQ(rendern("board/grid", a), rendern("board/grid", aText)) << name;
      Ansicht oben, obenText;
      oben.vorlage(name, "board/grid", alsAnsicht(g));
      obenText.text(name, grid);
      EXPECT_EQ(rendern("board/grid", oben), rendern("board/grid", obenText)) << name << " (oben)";
    }
  }
  // An unknown template inserts nothing, like a missing value.
  Ansicht fehlt, leer;
  fehlt.text("Service", "S").text("Benutzer", "B").vorlage("Grid", "gibt/es-nicht", Ansicht{});
  leer.text("Service", "S").text("Benutzer", "B").text("Grid", "");
  EXPECT_EQ(rendern("board/seite", fehlt), rendern("board/seite", leer));
}

TEST(Vorlagen, UnbekannteVorlageIstLeer) {
  EXPECT_EQ(rendern("gibt/es-nicht", Daten{}), "");
  EXPECT_EQ(rendern("gibt/es-nicht", Ansicht{}), "");
}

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
