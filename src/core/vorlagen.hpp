#pragma once
// The page templates (web/templates/*.html, compiled in), rendered with Mustache.
// Values are HTML-escaped; page fragments are composed in C++ and inserted with {{{…}}}.
#include <string>
#include <string_view>
#include <vector>

#include <kainjow/mustache.hpp>

#include "core/http.hpp"

namespace orvana {

using Daten = kainjow::mustache::data;
using Liste = kainjow::mustache::list;

// Parses every template once; a template that does not parse ends the process with
// status 2 and the parser's message on standard error.
void vorlagenPruefen();

// Renders the template "name" (path below web/templates without ".html", e.g.
// "board/grid"). A render failure yields the text rendered so far.
std::string rendern(std::string_view name, const Daten& daten);

// A lighter data tree for fragments rendered on every request (the board grid): values
// are moved in, where Daten copies each value again at every level it is set into.
// Texts, switches, lists and objects, looked up and rendered by the same rules as Daten.
// Names must outlive the tree (string literals).
class Ansicht {
 public:
  Ansicht& text(std::string_view name, std::string wert);
  // A text the tree does not own: it must outlive the render (the page's loaded board).
  Ansicht& verweis(std::string_view name, std::string_view wert);
  Ansicht& schalter(std::string_view name, bool wert);
  Ansicht& liste(std::string_view name, std::vector<Ansicht> eintraege);
  Ansicht& objekt(std::string_view name, Ansicht wert);
  void reservieren(size_t felder) { felder_.reserve(felder); }

  struct Feld {
    enum class Art { Text, Schalter, Liste, Objekt };
    std::string_view name;
    Art art = Art::Text;
    std::string text;
    bool wahr = false;
    std::vector<Ansicht> liste;  // Liste: the items; Objekt: the one object
    bool fremd = false;          // Text: the value is sicht, not text
    std::string_view sicht;
    std::string_view wert() const { return fremd ? sicht : std::string_view(text); }
  };
  // The field set last under this name, or nullptr.
  const Feld* feld(std::string_view name) const;

 private:
  std::vector<Feld> felder_;
};

// As above, for templates without partials or changed delimiters (all of web/templates);
// "" for any other name.
std::string rendern(std::string_view name, const Ansicht& daten);

// Renders a page into the answer as text/html; charset=utf-8, status 200.
void seiteRendern(Response& res, std::string_view name, const Daten& daten);

}  // namespace orvana
