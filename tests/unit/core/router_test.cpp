/*
 * Tests a set of request helpers: path normalization, longest-pattern routing, quoting of strings,
 * rejection of URLs with unwanted schemes, and the check whether a peer address belongs to a
 * trusted proxy. Router patterns ending in a slash match every path below them, other patterns
 * match only exactly, and the longest hit wins. vertrauterProxy trusts loopback when its list is
 * empty; a nonempty comma-separated list of addresses and CIDR ranges replaces that default.
 */
#include <gtest/gtest.h>

#include "core/proxy.hpp"
#include "core/router.hpp"
#include "core/text.hpp"

using namespace orvana;

TEST(Pfad, Bereinigen) {
  struct {
    const char* ein;
    const char* aus;
  } faelle[] = {
      {"/", "/"},           {"", "/"},           {"/a//b", "/a/b"},     {"/a/./b/", "/a/b/"},
      {"/a/../b", "/b"},    {"/../..", "/"},     {"/static/../x", "/x"}, {"/passwort-aendern/", "/passwort-aendern/"},
      {"/a/b/..", "/a"},    {"/a/b/../", "/a/"}, {"//", "/"},
  };
  // ".." never climbs above the root; a trailing slash is kept, also after ".." as in "/a/b/../"
  // giving "/a/".
  for (auto& f : faelle) EXPECT_EQ(pfadBereinigen(f.ein), f.aus) << f.ein;
}

TEST(Router, LaengsterTrefferUndExakteMuster) {
  Router r;
  for (const char* m : {"/", "/login", "/static/", "/webdav/", "/api/kachel", "/api/kachel/form"})
    r.handle(m, [](Request&, Response&) {});
  struct {
    const char* pfad;
    const char* muster;
  } faelle[] = {
      {"/login", "/login"},         {"/login/", "/"},           {"/static/x.png", "/static/"},
      {"/static/", "/static/"},     {"/webdav/a/b", "/webdav/"}, {"/api/kachel/form", "/api/kachel/form"},
      {"/api/kachel/formx", "/"},   {"/irgendwas", "/"},
  };
  // "/login/" and "/api/kachel/formx" miss their exact patterns and fall back to "/".
  for (auto& f : faelle) EXPECT_EQ(r.passendesMuster(f.pfad), f.muster) << f.pfad;
}

TEST(Text, GoQuote) {
  EXPECT_EQ(goQuote("abc"), "\"abc\"");
  EXPECT_EQ(goQuote("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(goQuote("zeile\nneu\t\x01"), "\"zeile\\nneu\\t\\x01\"");
  EXPECT_EQ(goQuote("Jürgen 👤"), "\"Jürgen 👤\"");
  EXPECT_EQ(goQuote("\xff"), "\"\\xff\"");
  EXPECT_EQ(goQuote("\u2028"), "\"\\u2028\"");
}

TEST(Text, SichereURL) {
  EXPECT_EQ(sichereURL("https://x.example/a"), "https://x.example/a");
  EXPECT_EQ(sichereURL("mailto:a@b"), "mailto:a@b");
  EXPECT_EQ(sichereURL("/static/a.png"), "/static/a.png");
  // A colon after a slash is no scheme, so the relative path is kept.
  EXPECT_EQ(sichereURL("a/b:c"), "a/b:c");
  // Rejected URLs are all replaced by the same fixed string.
  EXPECT_EQ(sichereURL("javascript:alert(1)"), "#ZgotmplZ");
  EXPECT_EQ(sichereURL(" JavaScript:alert(1)"), "#ZgotmplZ");
  EXPECT_EQ(sichereURL("data:text/html,x"), "#ZgotmplZ");
  // The scheme is trimmed of Unicode blanks and compared without ASCII case only.
  EXPECT_EQ(sichereURL("HTTPS://x"), "HTTPS://x");
  EXPECT_EQ(sichereURL("\u00a0MailTo\u3000:a"), "\u00a0MailTo\u3000:a");
  EXPECT_EQ(sichereURL("\u00a0JAVASCRIPT:x"), "#ZgotmplZ");
  EXPECT_EQ(sichereURL("h\u0131tp://x"), "#ZgotmplZ");  // dotless i is no 'i' here
  // An empty scheme is rejected as well.
  EXPECT_EQ(sichereURL(":x"), "#ZgotmplZ");
  const std::string sicher = "https://x.example/a";  // the view form refers to its input
  // The view form returns a view into its own argument when the URL is kept: the data pointers are
  // equal.
  EXPECT_EQ(sichereURLSicht(sicher).data(), sicher.data());
}

TEST(Proxy, VertrauteAdressen) {
  EXPECT_TRUE(vertrauterProxy("127.0.0.1", ""));
  EXPECT_TRUE(vertrauterProxy("127.8.9.1", ""));
  EXPECT_TRUE(vertrauterProxy("::1", ""));
  EXPECT_FALSE(vertrauterProxy("10.0.0.1", ""));
  EXPECT_TRUE(vertrauterProxy("10.1.2.3", "192.168.0.1, 10.0.0.0/8"));
  EXPECT_FALSE(vertrauterProxy("127.0.0.1", "10.0.0.0/8"));
  EXPECT_TRUE(vertrauterProxy("fd00::5", "fd00::/8"));
  EXPECT_FALSE(vertrauterProxy("kein-ip", ""));
  // An address that is not an IP and a range with a non-numeric prefix length both give false.
  EXPECT_FALSE(vertrauterProxy("10.0.0.1", "10.0.0.0/xx"));
}
