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

class Lauf {
 public:
  Lauf(const Daten& daten, std::string& aus) : aus_(aus) { stapel_.push_back(&daten); }

  // False when the data needs kainjow (a lambda).
  bool rendern(const std::vector<Knoten>& knoten) {
    schreiben(knoten);
    zeileEnde(nullptr);
    return !unpassend_;
  }

 private:
  const Daten* suchen(const Knoten& k) const {
    if (k.text == ".") return stapel_.back();
    for (auto it = stapel_.rbegin(); it != stapel_.rend(); ++it) {
      if (k.teile.empty()) {
        if (const Daten* v = (*it)->get(k.text)) return v;
        continue;
      }
      const Daten* v = *it;
      for (const auto& n : k.teile) {
        v = v->get(n);
        if (!v) break;
      }
      if (v) return v;
    }
    return nullptr;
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

  void abschnitt(const Knoten& k, const Daten* v) {
    auto einmal = [&](const Daten* kontext) {
      abschnittInZeile_ = true;
      if (kontext) stapel_.push_back(kontext);
      schreiben(k.kinder);
      if (kontext) stapel_.pop_back();
      abschnittInZeile_ = true;
    };
    if (v && v->is_non_empty_list()) {
      for (const auto& eintrag : v->list_value()) einmal(&eintrag);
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
          if (const Daten* v = suchen(k)) {
            if (v->is_string()) {
              if (k.art == Knoten::Art::Wert) {
                aus_ += htmlEscape(v->string_value());
              } else {
                aus_ += v->string_value();
              }
            } else if (v->is_lambda() || v->is_lambda2()) {
              unpassend_ = true;
            }
          }
          break;
        case Knoten::Art::Abschnitt:
          if (const Daten* v = suchen(k)) {
            if (v->is_lambda() || v->is_lambda2()) {
              unpassend_ = true;
            } else if (!v->is_false() && !v->is_empty_list()) {
              abschnitt(k, v);
            }
          }
          break;
        case Knoten::Art::Umgekehrt:
          if (const Daten* v = suchen(k); !v || v->is_false() || v->is_empty_list()) abschnitt(k, v);
          break;
      }
    }
  }

  std::vector<const Daten*> stapel_;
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
    if (Lauf(daten, aus).rendern(it->second.knoten)) return aus;
  }
  return kainjowRendern(name, daten);
}

void seiteRendern(Response& res, std::string_view name, const Daten& daten) {
  htmlAntwort(res, rendern(name, daten));
}

}  // namespace orvana
