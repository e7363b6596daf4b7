#pragma once
// WebDAV request bodies as a small namespace-aware tree, and the helpers that write
// XML answers.
#include <string>
#include <string_view>
#include <vector>

#include "core/fehler.hpp"

namespace orvana::dav {

inline constexpr std::string_view DAV_NS = "DAV:";

struct XmlAttr {
  std::string ns, name, wert;
};

struct XmlKnoten {
  bool istText = false;
  std::string ns, name;  // elements
  std::string text;      // text nodes
  std::vector<XmlAttr> attrs;
  std::vector<XmlKnoten> kinder;

  bool ist(std::string_view n, std::string_view lokal) const { return !istText && ns == n && name == lokal; }
  // First element child with that name, or nullptr.
  const XmlKnoten* kind(std::string_view n, std::string_view lokal) const;
  std::vector<const XmlKnoten*> elemente() const;
  std::string textInhalt() const;  // all text below, concatenated
};

// Why a body was refused: not well-formed (or carrying a document type declaration),
// or beyond the limits that keep one request's tree small.
enum class XmlFehler { ungueltig, zuTief, zuViele };

// Bounds of one body's tree: a 1 MiB body of empty elements would otherwise grow to
// tens of MiB of nodes.
inline constexpr int XML_MAX_TIEFE = 64;
inline constexpr int XML_MAX_ELEMENTE = 10000;

// Parses a whole body with namespaces (expat). Bodies with a document type declaration
// are refused in any encoding: WebDAV needs none, and entities are a way to blow up
// memory or to read local files.
Wert<XmlKnoten> xmlParsen(std::string_view text, XmlFehler* art = nullptr);

std::string xmlEscape(std::string_view s);
// The element with its whole content as a self-contained fragment: every element
// declares the namespace it uses, so it can be placed anywhere in an answer.
std::string xmlSchreiben(const XmlKnoten& k);
// An empty element for a property name ("<x:name xmlns:x=\"ns\"/>").
std::string xmlLeer(std::string_view ns, std::string_view name);
// Opening and closing tags for a property holding a value.
std::string xmlAuf(std::string_view ns, std::string_view name);
std::string xmlZu(std::string_view ns, std::string_view name);

}  // namespace orvana::dav
