#include "core/vorlagen.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <tuple>
#include <type_traits>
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
  // Zeilen: texts and line ends merged at compile time where the line rule cannot drop
  // the line (see verdichten).
  enum class Art { Text, Zeilenende, Zeilen, Wert, Roh, Abschnitt, Umgekehrt };
  Art art = Art::Text;
  std::string text;                // Text, Zeilenende, Zeilen: the characters; otherwise the name
  std::vector<std::string> teile;  // a dotted name split at the dots
  std::vector<Knoten> kinder;      // sections
  size_t zeilenEnde = 0;           // Zeilen: length up to and including the last line break
  bool punkt = false;              // the name "." (the current item)
};

// htmlEscape, written straight onto the output; the bytes between the escaped ones go
// over in runs.
void htmlEscapeAnhaengen(std::string& aus, std::string_view s) {
  static constexpr auto MASKIERT = [] {
    std::array<bool, 256> t{};
    for (unsigned char c : std::string_view("&'<>\"")) t[c] = true;
    return t;
  }();
  // Most values have nothing to escape: one branch-free pass finds out.
  unsigned char besonders = 0;
  for (char c : s) besonders |= static_cast<unsigned char>((c == '&') | (c == '\'') | (c == '<') | (c == '>') | (c == '"'));
  if (!besonders) {
    aus.append(s);
    return;
  }
  size_t lauf = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (!MASKIERT[c]) continue;
    aus.append(s.data() + lauf, i - lauf);
    switch (c) {
      case '&': aus += "&amp;"; break;
      case '\'': aus += "&#39;"; break;
      case '<': aus += "&lt;"; break;
      case '>': aus += "&gt;"; break;
      default: aus += "&#34;"; break;
    }
    lauf = i + 1;
  }
  aus.append(s.data() + lauf, s.size() - lauf);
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
  k.punkt = name == ".";
  k.text = std::move(name);
  return k;
}

// Merges texts and line ends into Zeilen nodes where the line rule cannot drop the line:
// after a line end of the same list the line state is always the same (the line starts
// at the end of the output, no section seen in it), and values do not change it, so the
// line end of such a line without a section only appends its break and moves the line
// start. Line ends in a line with a section, or in a list's first line, stay as they are.
void verdichten(std::vector<Knoten>& liste) {
  std::vector<Knoten> aus;
  aus.reserve(liste.size());
  bool fest = false;  // the current line began at a line end of this list, no section in it yet
  for (size_t i = 0; i < liste.size();) {
    Knoten& k = liste[i];
    if (k.art == Knoten::Art::Abschnitt || k.art == Knoten::Art::Umgekehrt) {
      verdichten(k.kinder);
      fest = false;
      aus.push_back(std::move(k));
      ++i;
      continue;
    }
    if (k.art != Knoten::Art::Text && !(k.art == Knoten::Art::Zeilenende && fest)) {
      if (k.art == Knoten::Art::Zeilenende) fest = true;
      aus.push_back(std::move(k));
      ++i;
      continue;
    }
    // A run of texts and line ends that always render the same.
    std::string text;
    size_t ende = 0, zeilen = 0;
    for (; i < liste.size(); ++i) {
      if (liste[i].art == Knoten::Art::Zeilenende && fest) {
        text += liste[i].text;
        ende = text.size();
        ++zeilen;
      } else if (liste[i].art == Knoten::Art::Text) {
        text += liste[i].text;
      } else {
        break;
      }
    }
    Knoten z;
    z.art = zeilen ? Knoten::Art::Zeilen : Knoten::Art::Text;
    z.text = std::move(text);
    z.zeilenEnde = ende;
    aus.push_back(std::move(z));
  }
  liste = std::move(aus);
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
  verdichten(wurzel);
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
  static bool istVorlage(Ref) { return false; }
  static bool istFalsch(Ref r) { return r->is_false(); }
  static bool leereListe(Ref r) { return r->is_empty_list(); }
  static bool volleListe(Ref r) { return r->is_non_empty_list(); }
  template <class F>
  static void eintraege(Ref r, F&& f) {
    for (const auto& e : r->list_value()) f(&e);
  }
};

struct AnsichtZugriff {
  // An object (the root, a list item), or one of its fields with the object owning it.
  struct Ref {
    const Ansicht* objekt = nullptr;
    const Ansicht::Feld* feld = nullptr;
    const Ansicht* besitzer = nullptr;
  };
  using Art = Ansicht::Feld::Art;
  static bool da(Ref r) { return r.objekt || r.feld; }
  static Ref holen(Ref r, std::string_view name) {
    const Ansicht* o = r.objekt;
    if (!o && r.feld && r.feld->art == Art::Objekt) o = &r.besitzer->eintraege(*r.feld).front();
    if (!o) return {};
    const Ansicht::Feld* f = o->feld(name);
    return {nullptr, f, o};
  }
  static bool istText(Ref r) { return r.feld && r.feld->art == Art::Text; }
  static std::string_view text(Ref r) { return r.besitzer->wert(*r.feld); }
  static bool istLambda(Ref) { return false; }
  static bool istVorlage(Ref r) { return r.feld && r.feld->art == Art::Vorlage; }
  static bool istFalsch(Ref r) { return r.feld && r.feld->art == Art::Schalter && !r.feld->wahr; }
  static bool leereListe(Ref r) {
    return r.feld && r.feld->art == Art::Liste && r.besitzer->eintraege(*r.feld).empty();
  }
  static bool volleListe(Ref r) {
    return r.feld && r.feld->art == Art::Liste && !r.besitzer->eintraege(*r.feld).empty();
  }
  template <class F>
  static void eintraege(Ref r, F&& f) {
    for (const auto& e : r.besitzer->eintraege(*r.feld)) f(Ref{&e, nullptr, nullptr});
  }
};

// Renders a Vorlage field's template with its data onto aus (defined below Lauf).
void vorlageSchreiben(AnsichtZugriff::Ref v, std::string& aus);

template <class Z>
class Lauf {
  using Ref = typename Z::Ref;

 public:
  // Output may already hold text (a template rendered into another one's output): the
  // first line starts where this render does.
  Lauf(Ref daten, std::string& aus) : aus_(aus), zeilenAnfang_(aus.size()) { stapel_.push_back(daten); }

  // False when the data needs kainjow (a lambda).
  bool rendern(const std::vector<Knoten>& knoten) {
    schreiben(knoten);
    zeileEnde(nullptr);
    return !unpassend_;
  }

 private:
  Ref suchen(const Knoten& k) const {
    if (k.punkt) return stapel_.back();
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
    bool nurLeer = abschnittInZeile_;  // only looked at on a line with a section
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
        case Knoten::Art::Zeilen:
          aus_ += k.text;
          zeilenAnfang_ = aus_.size() - (k.text.size() - k.zeilenEnde);
          abschnittInZeile_ = false;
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
            } else if (Z::istVorlage(v)) {
              if constexpr (std::is_same_v<Z, AnsichtZugriff>) {
                if (k.art == Knoten::Art::Roh) {
                  vorlageSchreiben(v, aus_);  // straight onto the output: no copy
                } else {
                  std::string zwischen;
                  vorlageSchreiben(v, zwischen);
                  htmlEscapeAnhaengen(aus_, zwischen);
                }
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
  Uebersetzt(std::vector<Knoten> k, size_t g) : knoten(std::move(k)), groesse(g) {}
  std::vector<Knoten> knoten;
  size_t groesse = 0;  // of the source, a first guess for the output
  // The size of the last output: the next one is reserved at least this big, so a page
  // is written without growing its buffer. Any thread may update it; it is only a hint.
  mutable std::atomic<size_t> zuletzt{0};

  size_t reserve() const {
    return std::max(groesse + groesse / 2, zuletzt.load(std::memory_order_relaxed));
  }
  void gerendert(size_t n) const { zuletzt.store(n, std::memory_order_relaxed); }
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
        m.emplace(std::piecewise_construct, std::forward_as_tuple(std::move(kurz)),
                  std::forward_as_tuple(std::move(*k), text.size()));
      }
    }
    return m;
  }();
  return alle;
}

void vorlageSchreiben(AnsichtZugriff::Ref v, std::string& aus) {
  const auto& alle = uebersetzteVorlagen();
  auto it = alle.find(v.feld->sicht);
  if (it == alle.end()) return;  // as rendern: nothing for an unknown template
  const Ansicht& daten = v.besitzer->eintraege(*v.feld).front();
  Lauf<AnsichtZugriff>({&daten, nullptr, nullptr}, aus).rendern(it->second.knoten);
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
    aus.reserve(it->second.reserve());
    if (Lauf<DatenZugriff>(&daten, aus).rendern(it->second.knoten)) {
      it->second.gerendert(aus.size());
      return aus;
    }
  }
  return kainjowRendern(name, daten);
}

std::string rendern(std::string_view name, const Ansicht& daten) {
  const auto& alle = uebersetzteVorlagen();
  auto it = alle.find(name);
  if (it == alle.end()) return "";  // no such template, or one only kainjow can render
  std::string aus;
  aus.reserve(it->second.reserve());
  Lauf<AnsichtZugriff>({&daten, nullptr, nullptr}, aus).rendern(it->second.knoten);
  it->second.gerendert(aus.size());
  return aus;
}

Ansicht::Feld& Ansicht::neu(std::string_view name, Feld::Art art) {
  Feld& f = felder_.emplace_back();
  f.name = name;
  f.art = art;
  return f;
}

Ansicht& Ansicht::text(std::string_view name, std::string wert) {
  Feld& f = neu(name, Feld::Art::Text);
  if (wert.size() <= sizeof f.kurz) {
    f.ablage = Feld::Ablage::Kurz;
    f.laenge = static_cast<uint8_t>(wert.size());
    std::memcpy(f.kurz, wert.data(), wert.size());
  } else {
    f.ablage = Feld::Ablage::Eigen;
    f.nummer = static_cast<uint32_t>(texte_.size());
    texte_.push_back(std::move(wert));
  }
  return *this;
}

Ansicht& Ansicht::verweis(std::string_view name, std::string_view wert) {
  neu(name, Feld::Art::Text).sicht = wert;
  return *this;
}

Ansicht& Ansicht::schalter(std::string_view name, bool wert) {
  neu(name, Feld::Art::Schalter).wahr = wert;
  return *this;
}

Ansicht& Ansicht::liste(std::string_view name, std::vector<Ansicht> eintraege) {
  neu(name, Feld::Art::Liste).nummer = static_cast<uint32_t>(listen_.size());
  listen_.push_back(std::move(eintraege));
  return *this;
}

Ansicht& Ansicht::vorlage(std::string_view name, std::string_view vorlagenName, Ansicht daten) {
  Feld& f = neu(name, Feld::Art::Vorlage);
  f.sicht = vorlagenName;
  f.nummer = static_cast<uint32_t>(listen_.size());
  listen_.emplace_back().push_back(std::move(daten));
  return *this;
}

Ansicht& Ansicht::objekt(std::string_view name, Ansicht wert) {
  neu(name, Feld::Art::Objekt).nummer = static_cast<uint32_t>(listen_.size());
  listen_.emplace_back().push_back(std::move(wert));
  return *this;
}

std::string_view Ansicht::wert(const Feld& f) const {
  switch (f.ablage) {
    case Feld::Ablage::Kurz: return {f.kurz, f.laenge};
    case Feld::Ablage::Eigen: return texte_[f.nummer];
    default: return f.sicht;
  }
}

const Ansicht::Feld* Ansicht::feld(std::string_view name) const {
  // The last one set under a name counts, as with Daten::set. Names are a few bytes,
  // compared in place rather than through a memcmp call.
  const size_t n = name.size();
  for (auto it = felder_.rbegin(); it != felder_.rend(); ++it) {
    if (it->name.size() != n) continue;
    size_t i = 0;
    while (i < n && it->name[i] == name[i]) ++i;
    if (i == n) return &*it;
  }
  return nullptr;
}

void seiteRendern(Response& res, std::string_view name, const Daten& daten) {
  htmlAntwort(res, rendern(name, daten));
}

}  // namespace orvana
