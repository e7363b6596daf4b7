#include "core/vorlagen.hpp"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "core/antwort.hpp"
#include "core/assets.hpp"
#include "core/text.hpp"

namespace orvana {

namespace {
const std::string ORDNER = "templates/";

std::unique_ptr<kainjow::mustache::mustache> parsen(std::string_view text) {
  auto m = std::make_unique<kainjow::mustache::mustache>(std::string(text));
  m->set_custom_escape([](const std::string& s) { return htmlEscape(s); });
  return m;
}

// --- The compiled form ----------------------------------------------------------------
// kainjow keeps every space and line break as a component of its own and walks them
// through std::function callbacks on each render, which made the board page cost more
// than sending it. Templates are therefore compiled once into a small tree that renders
// with the very same rules: the same tag syntax, the same name lookup through the
// section stack, and the same line rule (a line on which a section was rendered and
// that is left with only spaces or tabs is dropped, with its line break). Templates
// with partials or changed delimiters, and data with lambdas, go to kainjow itself.

struct Knoten {
  enum class Art { Text, Zeilenende, Wert, Roh, Abschnitt, Umgekehrt };
  Art art = Art::Text;
  std::string text;                // Text, Zeilenende: the characters; otherwise the name
  std::vector<std::string> teile;  // a dotted name split at the dots
  std::vector<Knoten> kinder;      // sections
};

// htmlEscape, written straight onto the output.
void htmlEscapeAnhaengen(std::string& aus, std::string_view s) {
  for (char c : s) {
    switch (c) {
      case '&': aus += "&amp;"; break;
      case '\'': aus += "&#39;"; break;
      case '<': aus += "&lt;"; break;
      case '>': aus += "&gt;"; break;
      case '"': aus += "&#34;"; break;
      default: aus.push_back(c);
    }
  }
}

std::string kainjowTrim(std::string_view s) {
  size_t a = 0, e = s.size();
  while (a < e && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (e > a && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(a, e - a));
}

Knoten tagKnoten(Knoten::Art art, std::string name) {
  Knoten k;
  k.art = art;
  if (name.size() > 1 && name.find('.') != std::string::npos) {
    // Split like std::getline does: no empty piece after a final dot.
    size_t start = 0;
    while (start < name.size()) {
      size_t p = name.find('.', start);
      if (p == std::string::npos) p = name.size();
      k.teile.push_back(name.substr(start, p - start));
      start = p + 1;
    }
  }
  k.text = std::move(name);
  return k;
}

// Follows kainjow's parser; nullopt for what only kainjow handles or for a broken template.
std::optional<std::vector<Knoten>> uebersetzen(std::string_view in) {
  std::vector<Knoten> wurzel;
  std::vector<std::vector<Knoten>*> stapel{&wurzel};
  std::vector<std::string> offen;
  std::string text;
  auto textAus = [&] {
    if (text.empty()) return;
    Knoten k;
    k.text = std::move(text);
    stapel.back()->push_back(std::move(k));
    text.clear();
  };
  size_t i = 0;
  while (i < in.size()) {
    if (in.compare(i, 2, "{{") == 0) {
      textAus();
      size_t anfang = i + 2;
      const bool roh = i != in.size() - 2 && in[anfang] == '{';
      if (roh) ++anfang;
      const size_t ende = in.find(roh ? "}}}" : "}}", anfang);
      if (ende == std::string_view::npos) return std::nullopt;
      const std::string inhalt = kainjowTrim(in.substr(anfang, ende - anfang));
      i = ende + (roh ? 3 : 2);
      if (roh) {
        stapel.back()->push_back(tagKnoten(Knoten::Art::Roh, inhalt));
        continue;
      }
      if (inhalt.empty()) {
        stapel.back()->push_back(tagKnoten(Knoten::Art::Wert, ""));
        continue;
      }
      const char z = inhalt[0];
      if (z == '=' || z == '>') return std::nullopt;  // delimiters, partials
      if (z == '!') continue;                          // a comment renders nothing
      if (z != '#' && z != '^' && z != '/' && z != '&') {
        stapel.back()->push_back(tagKnoten(Knoten::Art::Wert, inhalt));
        continue;
      }
      std::string name = kainjowTrim(std::string_view(inhalt).substr(1));
      if (z == '&') {
        stapel.back()->push_back(tagKnoten(Knoten::Art::Roh, std::move(name)));
      } else if (z == '/') {
        if (offen.empty() || offen.back() != name) return std::nullopt;
        offen.pop_back();
        stapel.pop_back();
      } else {
        auto& liste = *stapel.back();
        liste.push_back(tagKnoten(z == '#' ? Knoten::Art::Abschnitt : Knoten::Art::Umgekehrt, name));
        stapel.push_back(&liste.back().kinder);
        offen.push_back(std::move(name));
      }
      continue;
    }
    size_t nl = in.compare(i, 2, "\r\n") == 0 ? 2 : (in[i] == '\n' || in[i] == '\r') ? 1 : 0;
    if (nl) {
      textAus();
      Knoten k;
      k.art = Knoten::Art::Zeilenende;
      k.text = std::string(in.substr(i, nl));
      stapel.back()->push_back(std::move(k));
      i += nl;
      continue;
    }
    text.push_back(in[i++]);
  }
  textAus();
  if (!offen.empty()) return std::nullopt;
  return wurzel;
}

// How a render reads its data: kainjow's Daten, or the lighter Ansicht.
struct DatenZugriff {
  using Ref = const Daten*;
  static bool da(Ref r) { return r != nullptr; }
  static Ref holen(Ref r, const std::string& name) { return r->get(name); }
  static bool istText(Ref r) { return r->is_string(); }
  static const std::string& text(Ref r) { return r->string_value(); }
  static bool istLambda(Ref r) { return r->is_lambda() || r->is_lambda2(); }
  static bool istFalsch(Ref r) { return r->is_false(); }
  static bool leereListe(Ref r) { return r->is_empty_list(); }
  static bool volleListe(Ref r) { return r->is_non_empty_list(); }
  template <class F>
  static void eintraege(Ref r, F&& f) {
    for (const auto& e : r->list_value()) f(&e);
  }
};

struct AnsichtZugriff {
  // An object (the root, a list item) or one of its fields.
  struct Ref {
    const Ansicht* objekt = nullptr;
    const Ansicht::Feld* feld = nullptr;
  };
  using Art = Ansicht::Feld::Art;
  static bool da(Ref r) { return r.objekt || r.feld; }
  static Ref holen(Ref r, const std::string& name) {
    const Ansicht* o = r.objekt;
    if (!o && r.feld && r.feld->art == Art::Objekt) o = &r.feld->liste.front();
    if (!o) return {};
    return {nullptr, o->feld(name)};
  }
  static bool istText(Ref r) { return r.feld && r.feld->art == Art::Text; }
  static const std::string& text(Ref r) { return r.feld->text; }
  static bool istLambda(Ref) { return false; }
  static bool istFalsch(Ref r) { return r.feld && r.feld->art == Art::Schalter && !r.feld->wahr; }
  static bool leereListe(Ref r) { return r.feld && r.feld->art == Art::Liste && r.feld->liste.empty(); }
  static bool volleListe(Ref r) { return r.feld && r.feld->art == Art::Liste && !r.feld->liste.empty(); }
  template <class F>
  static void eintraege(Ref r, F&& f) {
    for (const auto& e : r.feld->liste) f(Ref{&e, nullptr});
  }
};

template <class Z>
class Lauf {
  using Ref = typename Z::Ref;

 public:
  Lauf(Ref daten, std::string& aus) : aus_(aus) { stapel_.push_back(daten); }

  // False when the data needs kainjow (a lambda).
  bool rendern(const std::vector<Knoten>& knoten) {
    schreiben(knoten);
    zeileEnde(nullptr);
    return !unpassend_;
  }

 private:
  Ref suchen(const Knoten& k) const {
    if (k.text == ".") return stapel_.back();
    for (auto it = stapel_.rbegin(); it != stapel_.rend(); ++it) {
      if (k.teile.empty()) {
        if (Ref v = Z::holen(*it, k.text); Z::da(v)) return v;
        continue;
      }
      Ref v = *it;
      for (const auto& n : k.teile) {
        v = Z::holen(v, n);
        if (!Z::da(v)) break;
      }
      if (Z::da(v)) return v;
    }
    return Ref{};
  }

  void zeileEnde(const std::string* umbruch) {
    bool nurLeer = true;
    for (size_t p = zeilenAnfang_; p < aus_.size() && nurLeer; ++p) {
      nurLeer = aus_[p] == ' ' || aus_[p] == '\t';
    }
    if (abschnittInZeile_ && nurLeer) {
      aus_.resize(zeilenAnfang_);
    } else if (umbruch) {
      aus_ += *umbruch;
    }
    zeilenAnfang_ = aus_.size();
    abschnittInZeile_ = false;
  }

  void abschnitt(const Knoten& k, Ref v) {
    auto einmal = [&](Ref kontext) {
      abschnittInZeile_ = true;
      const bool mit = Z::da(kontext);
      if (mit) stapel_.push_back(kontext);
      schreiben(k.kinder);
      if (mit) stapel_.pop_back();
      abschnittInZeile_ = true;
    };
    if (Z::da(v) && Z::volleListe(v)) {
      Z::eintraege(v, einmal);
    } else {
      einmal(v);
    }
  }

  void schreiben(const std::vector<Knoten>& knoten) {
    for (const auto& k : knoten) {
      if (unpassend_) return;
      switch (k.art) {
        case Knoten::Art::Text:
          aus_ += k.text;
          break;
        case Knoten::Art::Zeilenende:
          zeileEnde(&k.text);
          break;
        case Knoten::Art::Wert:
        case Knoten::Art::Roh:
          if (Ref v = suchen(k); Z::da(v)) {
            if (Z::istText(v)) {
              if (k.art == Knoten::Art::Wert) {
                htmlEscapeAnhaengen(aus_, Z::text(v));
              } else {
                aus_ += Z::text(v);
              }
            } else if (Z::istLambda(v)) {
              unpassend_ = true;
            }
          }
          break;
        case Knoten::Art::Abschnitt:
          if (Ref v = suchen(k); Z::da(v)) {
            if (Z::istLambda(v)) {
              unpassend_ = true;
            } else if (!Z::istFalsch(v) && !Z::leereListe(v)) {
              abschnitt(k, v);
            }
          }
          break;
        case Knoten::Art::Umgekehrt:
          if (Ref v = suchen(k); !Z::da(v) || Z::istFalsch(v) || Z::leereListe(v)) abschnitt(k, v);
          break;
      }
    }
  }

  std::vector<Ref> stapel_;
  std::string& aus_;
  size_t zeilenAnfang_ = 0;
  bool abschnittInZeile_ = false;
  bool unpassend_ = false;
};

struct Uebersetzt {
  std::vector<Knoten> knoten;
  size_t groesse = 0;  // of the source, a first guess for the output
};

// Compiled once for all threads; read-only afterwards.
const std::map<std::string, Uebersetzt, std::less<>>& uebersetzteVorlagen() {
  static const auto alle = [] {
    std::map<std::string, Uebersetzt, std::less<>> m;
    for (const auto& [name, text] : eingebetteteDateien()) {
      if (!name.starts_with(ORDNER) || !name.ends_with(".html")) continue;
      if (!parsen(text)->is_valid()) continue;  // kainjow reports it
      if (auto k = uebersetzen(text)) {
        std::string kurz(name.substr(ORDNER.size(), name.size() - ORDNER.size() - 5));
        m.emplace(std::move(kurz), Uebersetzt{std::move(*k), text.size()});
      }
    }
    return m;
  }();
  return alle;
}

std::string kainjowRendern(std::string_view name, const Daten& daten) {
  // Each thread keeps its own parsed copies: a render never shares mutable state.
  thread_local std::map<std::string, std::unique_ptr<kainjow::mustache::mustache>, std::less<>> cache;
  auto it = cache.find(name);
  if (it == cache.end()) {
    auto text = eingebettet(ORDNER + std::string(name) + ".html");
    if (!text) return "";
    it = cache.emplace(std::string(name), parsen(*text)).first;
  }
  std::string aus;
  it->second->render(daten, [&aus](const std::string& s) { aus += s; });
  if (!it->second->is_valid()) cache.erase(it);  // a failed render may leave state behind
  return aus;
}

}  // namespace

void vorlagenPruefen() {
  for (const auto& [name, text] : eingebetteteDateien()) {
    if (!name.starts_with(ORDNER)) continue;
    auto m = parsen(text);
    if (!m->is_valid()) {
      std::fprintf(stderr, "template %.*s: %s\n", static_cast<int>(name.size()), name.data(),
                   m->error_message().c_str());
      std::_Exit(2);
    }
  }
  uebersetzteVorlagen();
}

std::string rendern(std::string_view name, const Daten& daten) {
  const auto& alle = uebersetzteVorlagen();
  if (auto it = alle.find(name); it != alle.end()) {
    std::string aus;
    aus.reserve(it->second.groesse + it->second.groesse / 2);
    if (Lauf<DatenZugriff>(&daten, aus).rendern(it->second.knoten)) return aus;
  }
  return kainjowRendern(name, daten);
}

std::string rendern(std::string_view name, const Ansicht& daten) {
  const auto& alle = uebersetzteVorlagen();
  auto it = alle.find(name);
  if (it == alle.end()) return "";  // no such template, or one only kainjow can render
  std::string aus;
  aus.reserve(it->second.groesse + it->second.groesse / 2);
  Lauf<AnsichtZugriff>({&daten, nullptr}, aus).rendern(it->second.knoten);
  return aus;
}

Ansicht& Ansicht::text(std::string_view name, std::string wert) {
  felder_.push_back(Feld{name, Feld::Art::Text, std::move(wert), false, {}});
  return *this;
}

Ansicht& Ansicht::schalter(std::string_view name, bool wert) {
  felder_.push_back(Feld{name, Feld::Art::Schalter, {}, wert, {}});
  return *this;
}

Ansicht& Ansicht::liste(std::string_view name, std::vector<Ansicht> eintraege) {
  felder_.push_back(Feld{name, Feld::Art::Liste, {}, false, std::move(eintraege)});
  return *this;
}

Ansicht& Ansicht::objekt(std::string_view name, Ansicht wert) {
  std::vector<Ansicht> eins;
  eins.push_back(std::move(wert));
  felder_.push_back(Feld{name, Feld::Art::Objekt, {}, false, std::move(eins)});
  return *this;
}

const Ansicht::Feld* Ansicht::feld(std::string_view name) const {
  // The last one set under a name counts, as with Daten::set.
  for (auto it = felder_.rbegin(); it != felder_.rend(); ++it) {
    if (it->name == name) return &*it;
  }
  return nullptr;
}

void seiteRendern(Response& res, std::string_view name, const Daten& daten) {
  htmlAntwort(res, rendern(name, daten));
}

}  // namespace orvana
