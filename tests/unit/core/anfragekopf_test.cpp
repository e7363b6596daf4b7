/*
 * Tests kopfLesen, which splits an HTTP/1.x request head into method, target, version and an
 * ordered list of header fields, and reports malformed input through a nonzero fehlerStatus (400,
 * or 505 for another major version) instead of throwing. The last test hands a parsed head to
 * Request and checks the body framing and connection decisions that Request derives from it:
 * Content-Length, chunked transfer coding and keep-alive.
 */
#include <gtest/gtest.h>

#include "core/anfragekopf.hpp"
#include "core/http.hpp"

using namespace orvana;

TEST(AnfrageKopf, GueltigeKoepfe) {
  // Both Cookie lines are kept as separate fields in arrival order, giving five fields with the
  // second cookie at index 4.
  auto k = kopfLesen("PROPFIND /webdav/a%20b?x=1 HTTP/1.1\r\nHost: h\r\nDepth:1\r\nX-Leer:\r\n"
                     "Cookie: a=1\r\ncookie:  b=2 \t\r\n\r\n");
  ASSERT_EQ(k.fehlerStatus, 0);
  EXPECT_EQ(k.kopf.methode, "PROPFIND");
  EXPECT_EQ(k.kopf.ziel, "/webdav/a%20b?x=1");
  // The version is stored as major times ten plus minor: HTTP/1.1 gives 11, HTTP/1.0 gives 10.
  EXPECT_EQ(k.kopf.version, 11);
  ASSERT_EQ(k.kopf.felder.size(), 5u);
  // feld looks names up without case; an empty value is still a present field, unlike the nullptr
  // for an absent one.
  EXPECT_EQ(*k.kopf.feld("depth"), "1");
  EXPECT_EQ(*k.kopf.feld("X-Leer"), "");
  EXPECT_EQ(k.kopf.felder[4].second, "b=2") << "white space around a value is not part of it";
  EXPECT_EQ(k.kopf.feld("Fehlt"), nullptr);

  // Bare LF line ends, as some scripts send them.
  auto lf = kopfLesen("GET / HTTP/1.0\nHost: h\n\n");
  ASSERT_EQ(lf.fehlerStatus, 0);
  EXPECT_EQ(lf.kopf.version, 10);
  EXPECT_EQ(*lf.kopf.feld("host"), "h");
}

TEST(AnfrageKopf, KaputteKoepfe) {
  struct {
    const char* kopf;
    int status;
  } faelle[] = {
      {"GET /\r\n\r\n", 400},                              // no version
      {"GET  / HTTP/1.1\r\n\r\n", 400},                    // two spaces
      {"GET / HTTP/1.1 x\r\n\r\n", 400},                   // trailing part
      {"G(T / HTTP/1.1\r\n\r\n", 400},                     // method not a token
      {"GET / HTTP/2.0\r\n\r\n", 505},                     // another major version
      {"GET / HTTX/1.1\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost h\r\n\r\n", 400},           // field without colon
      {"GET / HTTP/1.1\r\nHo st: h\r\n\r\n", 400},         // name not a token
      {"GET / HTTP/1.1\r\nA: 1\r\n  folded\r\n\r\n", 400},  // obsolete line folding
      {"GET / HTTP/1.1\r\nA: x\x01y\r\n\r\n", 400},        // control character in a value
      {"GET /a\x7f HTTP/1.1\r\n\r\n", 400},                // control character in the target
  };
  // Only a well-formed version with another major number gives 505; every other defect gives 400.
  for (auto& f : faelle) EXPECT_EQ(kopfLesen(f.kopf).fehlerStatus, f.status) << f.kopf;
}

// laenge -1 stands for no usable length; framing errors come from Request::rahmenFehler, so
// kopfLesen must still succeed on every case.
TEST(AnfrageKopf, KoerperRahmenUndVerbindung) {
  struct {
    const char* felder;
    int version;
    int fehler;
    int64_t laenge;
    bool chunked;
    bool keepAlive;
  } faelle[] = {
      {"Content-Length: 12\r\n", 11, 0, 12, false, true},
      {"Content-Length: 12\r\nContent-Length: 12\r\n", 11, 0, 12, false, true},
      {"Content-Length: 12\r\nContent-Length: 13\r\n", 11, 400, 13, false, true},
      {"Content-Length: -1\r\n", 11, 400, -1, false, true},
      {"Content-Length: 1e3\r\n", 11, 400, -1, false, true},
      {"Transfer-Encoding: chunked\r\nContent-Length: 5\r\n", 11, 0, -1, true, true},
      {"Transfer-Encoding: gzip\r\n", 11, 501, -1, false, true},
      {"Transfer-Encoding: chunked\r\n", 10, 400, -1, true, false},
      {"Connection: close\r\n", 11, 0, -1, false, false},
      {"Connection: Keep-Alive\r\n", 10, 0, -1, false, true},
      {"", 10, 0, -1, false, false},
      {"Connection: keep-alive, Close\r\n", 11, 0, -1, false, false},
  };
  for (auto& f : faelle) {
    // Builds "POST / HTTP/1.x", the fields and the closing blank line.
    std::string text = std::string("POST / HTTP/1.") + (f.version == 10 ? "0" : "1") + "\r\n" + f.felder + "\r\n";
    auto k = kopfLesen(text);
    ASSERT_EQ(k.fehlerStatus, 0) << text;
    Request req(k.kopf, "127.0.0.1");
    // Equal duplicate lengths pass, differing ones give 400 while contentLength reports 13;
    // chunked overrides Content-Length, another coding gives 501, and chunked under HTTP/1.0 gives
    // 400.
    EXPECT_EQ(req.rahmenFehler(), f.fehler) << text;
    EXPECT_EQ(req.contentLength(), f.laenge) << text;
    // A body exists only with chunked coding or a positive length.
    EXPECT_EQ(req.hatBody(), f.chunked || f.laenge > 0) << text;
    // Keep-alive defaults to on for 1.1 and off for 1.0; a close token anywhere in the list wins,
    // without regard to case.
    EXPECT_EQ(req.willKeepAlive(), f.keepAlive) << text;
  }
}
