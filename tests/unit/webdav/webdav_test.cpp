/*
 * Unit tests for the WebDAV helpers: folder-name sanitizing, request and Destination path parsing
 * with host matching, If-header parsing, the lock table, and the XML parser with its limits. Each
 * test calls the functions directly with literal inputs and checks the result and the error kind
 * that the call writes to its out-parameter. Several expectations read that error right after a
 * failing call. The lock test depends on the order in which locks are made, because later
 * conflicts come from earlier locks.
 */
#include <gtest/gtest.h>

#include "webdav/bedingungen.hpp"
#include "webdav/ordnername.hpp"
#include "webdav/pfade.hpp"
#include "webdav/sperren.hpp"
#include "webdav/xml.hpp"

using namespace orvana;
using namespace orvana::dav;

TEST(SanitizeName, Regel) {
  const std::pair<std::string, std::string> faelle[] = {
      {"team.nord", "team_nord"}, {"team nord", "team_nord"}, {"büro", "b_ro"},       {"../x", "___x"},
      {"", "_"},                  {"Ab-9_z", "Ab-9_z"},       {"a/b\\c", "a_b_c"},   {"\xff\xfe", "__"},
      {"日本", "__"},             {".", "_"},
  };
  for (const auto& [ein, aus] : faelle) EXPECT_EQ(sanitizeName(ein), aus) << ein;
  // Built with explicit length 3 so the embedded NUL reaches the function instead of ending the
  // literal.
  EXPECT_EQ(sanitizeName(std::string("a\0b", 3)), "a_b");
}

TEST(Pfade, AnfragePfad) {
  PfadFehler f;
  // %20 is decoded, the "." segment dropped and the trailing slash removed, giving the key /a b/c.
  auto p = pfadAusUrl("/webdav/a%20b/./c/", "/webdav", f);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->schluessel(), "/a b/c");
  p = pfadAusUrl("/webdav/", "/webdav", f);
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->istWurzel());
  // ".." never climbs above the root.
  p = pfadAusUrl("/webdav/../../x", "/webdav", f);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->schluessel(), "/x");
  // An encoded slash, an encoded dot-dot-slash, an encoded NUL and a bad escape all fail as
  // invalid instead of being resolved.
  for (const char* boese : {"/webdav/a%2Fb", "/webdav/%2e%2e%2fx", "/webdav/a%00", "/webdav/%zz"}) {
    EXPECT_FALSE(pfadAusUrl(boese, "/webdav", f)) << boese;
    EXPECT_EQ(f, PfadFehler::ungueltig) << boese;
  }
  // The prefix must match a whole segment; /webdavx is not under /webdav.
  EXPECT_FALSE(pfadAusUrl("/webdavx/a", "/webdav", f));
  EXPECT_EQ(f, PfadFehler::ausserhalb);
  // A segment named .orvana-props anywhere in the path is refused as hidden.
  EXPECT_FALSE(pfadAusUrl("/webdav/x/.orvana-props/y", "/webdav", f));
  EXPECT_EQ(f, PfadFehler::verborgen);
}

TEST(Pfade, Destination) {
  PfadFehler f;
  // Scheme, authority, query and fragment are dropped, and %C3%BC is decoded to ü.
  auto p = pfadAusZiel("http://host:8080/webdav/a/b%C3%BC?x#y", "/webdav", f);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->schluessel(), "/a/bü");
  p = pfadAusZiel("/webdav/a/../b", "/webdav", f);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->schluessel(), "/b");
  // Unlike request paths, a Destination that climbs above the root, plainly or as %2e%2e, is
  // refused as outside instead of clamped, as are a foreign prefix and a bare origin.
  for (const char* draussen : {"/webdav/../x", "http://h/webdav/a/../../x", "/other/x", "https://h/", "/webdav/%2e%2e/x"}) {
    EXPECT_FALSE(pfadAusZiel(draussen, "/webdav", f)) << draussen;
    EXPECT_EQ(f, PfadFehler::ausserhalb) << draussen;
  }
  EXPECT_FALSE(pfadAusZiel("relativ/x", "/webdav", f));
  EXPECT_EQ(f, PfadFehler::ungueltig);
  // hrefFuer re-encodes the space as %20, leaves & unencoded, and with true appends a trailing
  // slash.
  EXPECT_EQ(hrefFuer("/webdav", *pfadAusZiel("/webdav/a%20b/c&d", "/webdav", f), true), "/webdav/a%20b/c&d/");
}

TEST(Pfade, DestinationAufDiesemServer) {
  struct Fall {
    const char* ziel;
    const char* host;
    bool gleich;
  };
  // Scheme and host compare case-insensitively and a missing port takes the scheme default, 80 or
  // 443; userinfo is skipped, so portal@evil names host evil; an IPv6 host keeps its port; an
  // empty authority does not match.
  const Fall faelle[] = {
      {"/webdav/a", "portal:8080", true},
      {"http://portal:8080/webdav/a", "portal:8080", true},
      {"HTTP://Portal:8080/webdav/a", "PORTAL:8080", true},
      {"http://portal/webdav/a", "portal:80", true},
      {"http://portal:80/webdav/a", "portal", true},
      {"https://portal:443/webdav/a", "portal", true},
      {"https://portal/webdav/a", "portal:80", false},
      {"http://portal:8081/webdav/a", "portal:8080", false},
      {"http://anderswo/webdav/a", "portal", false},
      {"http://portal.evil/webdav/a", "portal", false},
      {"http://user@portal:8080/webdav/a", "portal:8080", true},
      {"http://portal@evil/webdav/a", "portal", false},
      {"http://[::1]:8080/webdav/a", "[::1]:8080", true},
      {"http://[::1]/webdav/a", "[::1]:8080", false},
      {"http://portal:8080?x", "portal:8080", true},
      {"http:///webdav/a", "portal", false},
  };
  for (const auto& f : faelle) EXPECT_EQ(zielAufDiesemServer(f.ziel, f.host), f.gleich) << f.ziel << " / " << f.host;
}

TEST(IfHeader, Listen) {
  // Without a resource tag ressource stays empty, entity tags keep their quotes and W/ prefix, and
  // ifTokens returns only opaquelocktoken:a, not the negated DAV:no-lock.
  auto l = ifLesen(R"((<opaquelocktoken:a> ["e1"]) (Not <DAV:no-lock> [W/"e2"]))");
  ASSERT_TRUE(l);
  ASSERT_EQ(l->size(), 2u);
  EXPECT_FALSE((*l)[0].ressource);
  EXPECT_TRUE((*l)[0].bedingungen[0].istToken);
  EXPECT_EQ((*l)[0].bedingungen[1].wert, "\"e1\"");
  EXPECT_TRUE((*l)[1].bedingungen[0].nicht);
  EXPECT_EQ((*l)[1].bedingungen[1].wert, "W/\"e2\"");
  EXPECT_EQ(ifTokens(*l), std::vector<std::string>{"opaquelocktoken:a"});

  // A tag applies to the lists that follow it until the next tag, so lists 0 and 1 belong to the
  // first resource.
  l = ifLesen("<http://h/webdav/a> (<t1>) (<t2>) </webdav/b> (<t3>)");
  ASSERT_TRUE(l);
  ASSERT_EQ(l->size(), 3u);
  EXPECT_EQ(*(*l)[1].ressource, "http://h/webdav/a");
  EXPECT_EQ(*(*l)[2].ressource, "/webdav/b");

  // An untagged list followed by a tagged one is refused, as are unbalanced or empty lists, Not
  // without a condition, bare words and an entity tag outside parentheses.
  for (const char* kaputt : {"(", "()", "(<a>", "<x>", "(<a>) <x> (<b>)", "(Not)", "(foo)", "[\"e\"]"})
    EXPECT_FALSE(ifLesen(kaputt)) << kaputt;
}

TEST(SperrTabelle, KonflikteNachOrdnerUndTiefe) {
  SperrTabelle t;
  auto sperre = [](std::string ordner, std::string pfad, bool exklusiv, bool unendlich) {
    DavSperre s;
    s.token = neuesToken();
    s.ordner = std::move(ordner);
    s.pfad = std::move(pfad);
    s.exklusiv = exklusiv;
    s.unendlich = unendlich;
    s.timeout = 60;
    return s;
  };
  auto a = t.anlegen(sperre("/d/anna", "/ordner", true, true));
  ASSERT_TRUE(a);
  // Another account's share is another key.
  EXPECT_TRUE(t.anlegen(sperre("/d/bert", "/ordner/x", true, false)));
  // Covered by anna's exclusive depth-infinity lock on /ordner.
  EXPECT_FALSE(t.anlegen(sperre("/d/anna", "/ordner/x", false, false)));
  // A depth-infinity lock on / would reach the locked /ordner, so it conflicts even when shared.
  EXPECT_FALSE(t.anlegen(sperre("/d/anna", "/", false, true)));
  // /ordnerchen only shares a string prefix with /ordner and is not inside it.
  EXPECT_TRUE(t.anlegen(sperre("/d/anna", "/ordnerchen", true, true)));
  EXPECT_TRUE(t.deckt("/d/anna", a->token, "/ordner/tief/x"));
  // The same token looked up under bert's key does not count.
  EXPECT_FALSE(t.deckt("/d/bert", a->token, "/ordner/tief/x"));
  EXPECT_EQ(t.betroffen("/d/anna", "/ordner/x", false, false).size(), 1u);
  EXPECT_EQ(t.betroffen("/d/bert", "/", true, false).size(), 1u);

  // Shared locks share, an exclusive one does not join them; a depth-0 lock on a folder
  // guards its membership only.
  auto s1 = t.anlegen(sperre("/d/c", "/f", false, false));
  ASSERT_TRUE(s1);
  EXPECT_TRUE(t.anlegen(sperre("/d/c", "/f", false, false)));
  EXPECT_FALSE(t.anlegen(sperre("/d/c", "/f", true, false)));
  EXPECT_TRUE(t.anlegen(sperre("/d/c", "/f/kind", true, false)));
  // With the last flag set, a change at /f/neu hits both shared depth-0 locks on its parent /f;
  // with it clear, it hits none.
  EXPECT_EQ(t.betroffen("/d/c", "/f/neu", false, true).size(), 2u);
  EXPECT_TRUE(t.betroffen("/d/c", "/f/neu", false, false).empty());

  // Release needs the owner key but accepts any path the lock covers; afterwards /ordner/x can be
  // locked exclusively.
  EXPECT_FALSE(t.freigeben("/d/bert", a->token, "/ordner"));
  EXPECT_TRUE(t.freigeben("/d/anna", a->token, "/ordner/x"));
  EXPECT_TRUE(t.anlegen(sperre("/d/anna", "/ordner/x", true, false)));
}

TEST(Xml, WertBleibtMitNamensraeumenErhalten) {
  // Writing, reparsing and writing again must give the same text; kind inherits the default urn:d,
  // xmlns="" on leer clears it, and &lt; is decoded in text.
  auto k = xmlParsen(R"(<p:eig xmlns:p="urn:p" xmlns="urn:d"><kind a="1&amp;" xml:lang="de">t&lt;</kind><leer xmlns=""/></p:eig>)");
  ASSERT_TRUE(k);
  std::string s = xmlSchreiben(*k);
  auto wieder = xmlParsen(s);
  ASSERT_TRUE(wieder) << s;
  EXPECT_EQ(xmlSchreiben(*wieder), s);
  ASSERT_EQ(wieder->kinder.size(), 2u);
  EXPECT_EQ(wieder->kinder[0].ns, "urn:d");
  EXPECT_EQ(wieder->kinder[0].textInhalt(), "t<");
  EXPECT_EQ(wieder->kinder[1].ns, "");
  // Any DTD is refused, so the entity a is never expanded.
  EXPECT_FALSE(xmlParsen("<!DOCTYPE x [<!ENTITY a \"b\">]><x>&a;</x>"));
  EXPECT_FALSE(xmlParsen("<a xmlns:b=\"\"><b:c/></a>"));
}

// UTF-16 text of an ASCII string, little-endian with its byte order mark.
static std::string utf16(std::string_view s) {
  std::string aus = "\xff\xfe";
  for (char c : s) {
    aus.push_back(c);
    aus.push_back('\0');
  }
  return aus;
}

TEST(Xml, DoctypeInJederKodierungAbgelehnt) {
  // Plain UTF-16 parses, so the failures below come from the DOCTYPE and not from the encoding.
  EXPECT_TRUE(xmlParsen(utf16("<x>a</x>")));
  XmlFehler art;
  for (const char* text : {"<!DOCTYPE x [<!ENTITY a \"b\">]><x>&a;</x>", "<!DOCTYPE x SYSTEM \"file:///etc/passwd\"><x/>",
                           "<?xml version=\"1.0\"?>\n<!DOCTYPE x><x/>"}) {
    EXPECT_FALSE(xmlParsen(text, &art)) << text;
    EXPECT_FALSE(xmlParsen(utf16(text), &art)) << text;
    EXPECT_EQ(art, XmlFehler::ungueltig);
  }
}

TEST(Xml, GrenzenFuerTiefeUndElemente) {
  XmlFehler art;
  auto geschachtelt = [](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "<a>";
    for (int i = 0; i < n; ++i) s += "</a>";
    return s;
  };
  // XML_MAX_TIEFE levels of nesting are accepted, and one more fails as zuTief.
  EXPECT_TRUE(xmlParsen(geschachtelt(XML_MAX_TIEFE)));
  EXPECT_FALSE(xmlParsen(geschachtelt(XML_MAX_TIEFE + 1), &art));
  EXPECT_EQ(art, XmlFehler::zuTief);
  auto flach = [](int n) {
    std::string s = "<r>";
    // The loop starts at 1 so that, with the root, flach(n) holds exactly n elements.
    for (int i = 1; i < n; ++i) s += "<a/>";
    return s + "</r>";
  };
  EXPECT_TRUE(xmlParsen(flach(XML_MAX_ELEMENTE)));
  EXPECT_FALSE(xmlParsen(flach(XML_MAX_ELEMENTE + 1), &art));
  EXPECT_EQ(art, XmlFehler::zuViele);
  // A mismatched end tag is reported as ungueltig, not as a limit error.
  EXPECT_FALSE(xmlParsen("<a><b></a>", &art));
  EXPECT_EQ(art, XmlFehler::ungueltig);
}
