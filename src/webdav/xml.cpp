/*
 * Turns a request body into an XmlKnoten tree through POCO's SAX parser, with Baumbauer acting as
 * both content handler and lexical handler. Baumbauer keeps a stack of pointers to the open
 * elements: each new element becomes a child of the top one, each end tag pops it, and character
 * data merges into a trailing text node. Going past the depth or element limits throws a
 * SAXException, and the reason is kept so xmlParsen can report it. The writers give every
 * namespaced element its own prefix declaration, so a fragment stays valid wherever it is placed.
 */
#include "webdav/xml.hpp"

#include <Poco/Exception.h>
#include <Poco/SAX/Attributes.h>
#include <Poco/SAX/DefaultHandler.h>
#include <Poco/SAX/LexicalHandler.h>
#include <Poco/SAX/SAXException.h>
#include <Poco/SAX/SAXParser.h>

namespace orvana::dav {

// Text nodes never match, because ist rejects them. Only direct children are searched, in document
// order.
const XmlKnoten* XmlKnoten::kind(std::string_view n, std::string_view lokal) const {
  for (const auto& k : kinder)
    if (k.ist(n, lokal)) return &k;
  return nullptr;
}

std::vector<const XmlKnoten*> XmlKnoten::elemente() const {
  std::vector<const XmlKnoten*> aus;
  for (const auto& k : kinder)
    if (!k.istText) aus.push_back(&k);
  return aus;
}

// Example: <a>x<b>y</b></a> gives "xy".
std::string XmlKnoten::textInhalt() const {
  if (istText) return text;
  std::string aus;
  for (const auto& k : kinder) aus += k.textInhalt();
  return aus;
}

namespace {

constexpr std::string_view XML_NS = "http://www.w3.org/XML/1998/namespace";

class Baumbauer : public Poco::XML::DefaultHandler, public Poco::XML::LexicalHandler {
 public:
  XmlKnoten wurzel;
  bool hatWurzel = false;
  // Stays at ungueltig unless one of the limits below was hit.
  XmlFehler art = XmlFehler::ungueltig;

  // The declaration is reported before any entity in it is defined: stopping here means
  // nothing is ever expanded, whatever the body's encoding.
  void startDTD(const Poco::XML::XMLString&, const Poco::XML::XMLString&, const Poco::XML::XMLString&) override {
    throw Poco::XML::SAXException("DOCTYPE not accepted");
  }
  void endDTD() override {}
  void startEntity(const Poco::XML::XMLString&) override {}
  void endEntity(const Poco::XML::XMLString&) override {}
  void startCDATA() override {}
  void endCDATA() override {}
  void comment(const Poco::XML::XMLChar[], int, int) override {}

  void startElement(const Poco::XML::XMLString& uri, const Poco::XML::XMLString& localName,
                    const Poco::XML::XMLString&, const Poco::XML::Attributes& attrs) override {
    XmlKnoten k;
    k.ns = uri;
    k.name = localName;
    for (int i = 0; i < attrs.getLength(); ++i) {
      // Namespace declarations are not attributes of the document's content.
      if (attrs.getQName(i) == "xmlns" || attrs.getQName(i).starts_with("xmlns:")) continue;
      k.attrs.push_back({attrs.getURI(i), attrs.getLocalName(i), attrs.getValue(i)});
    }
    // The node is attached before the limits are checked, so the node that crosses a limit is
    // itself counted. Example: the 65th nesting level throws, and so does the 10001st element.
    if (stapel_.empty()) {
      wurzel = std::move(k);
      hatWurzel = true;
      stapel_.push_back(&wurzel);
    } else {
      stapel_.back()->kinder.push_back(std::move(k));
      stapel_.push_back(&stapel_.back()->kinder.back());
    }
    if (stapel_.size() > static_cast<size_t>(XML_MAX_TIEFE)) {
      art = XmlFehler::zuTief;
      throw Poco::XML::SAXException("too deeply nested");
    }
    if (++elemente_ > XML_MAX_ELEMENTE) {
      art = XmlFehler::zuViele;
      throw Poco::XML::SAXException("too many elements");
    }
  }
  void endElement(const Poco::XML::XMLString&, const Poco::XML::XMLString&, const Poco::XML::XMLString&) override {
    if (!stapel_.empty()) stapel_.pop_back();
  }
  void characters(const Poco::XML::XMLChar ch[], int start, int length) override {
    if (stapel_.empty()) return;
    auto& kinder = stapel_.back()->kinder;
    // Consecutive character callbacks extend the same text node, so one stretch of text becomes
    // one node. Text outside the root element is dropped.
    if (kinder.empty() || !kinder.back().istText) {
      XmlKnoten t;
      t.istText = true;
      kinder.push_back(std::move(t));
    }
    kinder.back().text.append(ch + start, static_cast<size_t>(length));
  }
  void ignorableWhitespace(const Poco::XML::XMLChar ch[], int start, int length) override {
    characters(ch, start, length);
  }

 private:
  // Pointers into the tree: a parent's child list only grows while its last child is open.
  std::vector<XmlKnoten*> stapel_;
  int elemente_ = 0;
};

// &, <, > and CR are always escaped, because a parser turns a literal CR into LF. Quote, LF and
// tab are escaped only in attribute values, where normalization would otherwise turn them into
// spaces.
void escapeIn(std::string& aus, std::string_view s, bool attribut) {
  for (char c : s) {
    switch (c) {
      case '&': aus += "&amp;"; break;
      case '<': aus += "&lt;"; break;
      case '>': aus += "&gt;"; break;
      case '\r': aus += "&#13;"; break;
      case '"':
        if (attribut) aus += "&quot;";
        else aus += c;
        break;
      case '\n':
        if (attribut) aus += "&#10;";
        else aus += c;
        break;
      case '\t':
        if (attribut) aus += "&#9;";
        else aus += c;
        break;
      default: aus += c;
    }
  }
}

void schreibeIn(std::string& aus, const XmlKnoten& k) {
  if (k.istText) {
    escapeIn(aus, k.text, false);
    return;
  }
  // A namespaced element declares x on itself, so a nested element's declaration simply shadows
  // the outer one.
  std::string tag = k.ns.empty() ? k.name : "x:" + k.name;
  aus += "<" + tag;
  if (!k.ns.empty()) {
    aus += " xmlns:x=\"";
    escapeIn(aus, k.ns, true);
    aus += "\"";
  }
  int n = 0;
  for (const auto& a : k.attrs) {
    std::string name = a.name;
    // The xml prefix is built in and may not be declared. Other namespaced attributes get a0, a1
    // and so on, counted per element, so they never clash with x.
    if (a.ns == XML_NS) {
      name = "xml:" + a.name;
    } else if (!a.ns.empty()) {
      std::string p = "a" + std::to_string(n++);
      aus += " xmlns:" + p + "=\"";
      escapeIn(aus, a.ns, true);
      aus += "\"";
      name = p + ":" + a.name;
    }
    aus += " " + name + "=\"";
    escapeIn(aus, a.wert, true);
    aus += "\"";
  }
  // An element with no children and no text is written as a self-closing tag.
  if (k.kinder.empty()) {
    aus += "/>";
    return;
  }
  aus += ">";
  for (const auto& kind : k.kinder) schreibeIn(aus, kind);
  aus += "</" + tag + ">";
}

}  // namespace

// The textual DOCTYPE check catches the plain case before any parsing starts, and startDTD catches
// declarations in other encodings. Input without any element, for example an empty string, fails
// with "kein Element".
Wert<XmlKnoten> xmlParsen(std::string_view text, XmlFehler* art) {
  if (art) *art = XmlFehler::ungueltig;
  if (text.find("<!DOCTYPE") != std::string_view::npos) return fehler("XML mit DOCTYPE wird nicht angenommen");
  Baumbauer bauer;
  try {
    Poco::XML::SAXParser parser;
    parser.setFeature(Poco::XML::XMLReader::FEATURE_NAMESPACES, true);
    // With prefixes reported, POCO gives elements that undeclare the default namespace
    // (xmlns="") no namespace; without, it wrongly keeps the outer default.
    parser.setFeature(Poco::XML::XMLReader::FEATURE_NAMESPACE_PREFIXES, true);
    parser.setFeature(Poco::XML::XMLReader::FEATURE_EXTERNAL_GENERAL_ENTITIES, false);
    parser.setFeature(Poco::XML::XMLReader::FEATURE_EXTERNAL_PARAMETER_ENTITIES, false);
    parser.setContentHandler(&bauer);
    // Without this property the parser would never call startDTD, and the check for a document
    // type declaration would not run.
    parser.setProperty(Poco::XML::XMLReader::PROPERTY_LEXICAL_HANDLER,
                       static_cast<Poco::XML::LexicalHandler*>(&bauer));
    parser.parseMemoryNP(text.data(), text.size());
  } catch (const Poco::Exception& e) {
    if (art) *art = bauer.art;
    return fehler("ungültiges XML: " + e.displayText());
  } catch (const std::exception& e) {
    if (art) *art = bauer.art;
    return fehler(std::string("ungültiges XML: ") + e.what());
  }
  if (!bauer.hatWurzel) return fehler("ungültiges XML: kein Element");
  return std::move(bauer.wurzel);
}

std::string xmlEscape(std::string_view s) {
  std::string aus;
  escapeIn(aus, s, true);
  return aus;
}

std::string xmlSchreiben(const XmlKnoten& k) {
  std::string aus;
  schreibeIn(aus, k);
  return aus;
}

// Example: "<D:prop>" becomes "<D:prop/>".
std::string xmlLeer(std::string_view ns, std::string_view name) {
  std::string a = xmlAuf(ns, name);
  a.insert(a.size() - 1, "/");
  return a;
}

// The D prefix is not declared here; it relies on the surrounding answer declaring it, as the lock
// answers do on their root element.
std::string xmlAuf(std::string_view ns, std::string_view name) {
  if (ns == DAV_NS) return "<D:" + std::string(name) + ">";
  if (ns.empty()) return "<" + std::string(name) + ">";
  return "<x:" + std::string(name) + " xmlns:x=\"" + xmlEscape(ns) + "\">";
}

std::string xmlZu(std::string_view ns, std::string_view name) {
  if (ns == DAV_NS) return "</D:" + std::string(name) + ">";
  if (ns.empty()) return "</" + std::string(name) + ">";
  return "</x:" + std::string(name) + ">";
}

}  // namespace orvana::dav
