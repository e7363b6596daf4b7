#pragma once
// The page templates (web/templates/*.html, compiled in), rendered with Mustache.
// Values are HTML-escaped; page fragments are composed in C++ and inserted with {{{…}}}.
#include <cstdint>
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
  // The template vorlagenName rendered with daten, as if its output were set as a text
  // here; where inserted unescaped ({{{name}}}) it is written straight into the output.
  Ansicht& vorlage(std::string_view name, std::string_view vorlagenName, Ansicht daten);
  void reservieren(size_t felder) { felder_.reserve(felder); }

  // A field is small, as a tile has several: a short text sits in the field itself,
  // longer owned texts and lists in the object's own stores, found by their number.
  struct Feld {
    enum class Art : uint8_t { Text, Schalter, Liste, Objekt, Vorlage };
    enum class Ablage : uint8_t { Fremd, Kurz, Eigen };
    std::string_view name;
    union {
      std::string_view sicht{};  // Fremd; Vorlage: the template's name
      char kurz[sizeof(std::string_view)];  // Kurz: laenge bytes
    };
    uint32_t nummer = 0;  // Eigen: in texte_; Liste, Objekt, Vorlage: in listen_
    Art art = Art::Text;
    Ablage ablage = Ablage::Fremd;
    uint8_t laenge = 0;
    bool wahr = false;
  };
  // The field set last under this name, or nullptr.
  const Feld* feld(std::string_view name) const;
  // A Text field's value; a Liste field's items, an Objekt's or Vorlage's one object.
  std::string_view wert(const Feld& f) const;
  const std::vector<Ansicht>& eintraege(const Feld& f) const { return listen_[f.nummer]; }

 private:
  Feld& neu(std::string_view name, Feld::Art art);

  std::vector<Feld> felder_;
  std::vector<std::string> texte_;
  std::vector<std::vector<Ansicht>> listen_;
};

// As above, for templates without partials or changed delimiters (all of web/templates);
// "" for any other name.
std::string rendern(std::string_view name, const Ansicht& daten);

// Renders a page into the answer as text/html; charset=utf-8, status 200.
void seiteRendern(Response& res, std::string_view name, const Daten& daten);

}  // namespace orvana
