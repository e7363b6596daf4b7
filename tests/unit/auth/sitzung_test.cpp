/*
 * Checks the in-memory session table sitzungen, shared under authMu, through the request-level
 * accessors. Each fixture test resets the global Cfg to local auth mode and empties the table. It
 * then inserts sessions directly and reads them back through a Request built from a header set and
 * a peer address. The tests pin down which lookups drop expired sessions, that updates never
 * create sessions, and that only the first ov_session cookie counts. In authentik mode they show
 * the user header is honoured only from a trusted peer.
 */
#include <gtest/gtest.h>

#include <sstream>


#include "auth/sitzung.hpp"
#include "core/config.hpp"

using namespace orvana;

namespace {

// A request head as the server would hand it over, without a network.
struct TestAnfrage {
  explicit TestAnfrage(std::string peer = "127.0.0.1") { kopf.methode = "GET", kopf.ziel = "/"; (void)peer; }
  void set(std::string name, std::string wert) { kopf.setzen(std::move(name), std::move(wert)); }
  operator AnfrageKopf() const { return kopf; }
  AnfrageKopf kopf;
};

class SitzungTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Cfg is global, so each test starts again from defaults; the authentik test changes AuthModus
    // and TrustedProxies.
    Cfg = Config{};
    Cfg.AuthModus = "lokal";
    std::lock_guard lock(authMu);
    sitzungen.clear();
  }
  std::string anlegen(sitzung s) {
    // The ID is drawn outside the lock, and only the map insertion holds authMu.
    std::string id = neueID();
    std::lock_guard lock(authMu);
    sitzungen[id] = s;
    return id;
  }
  bool vorhanden(const std::string& id) {
    std::lock_guard lock(authMu);
    return sitzungen.count(id) == 1;
  }
};

sitzung gueltig(const char* name, const char* rolle) {
  // The session expires one full session lifetime from now, and the last two fields start at their
  // default values.
  return sitzung{name, rolle, Uhr::now() + SITZUNGS_DAUER, Uhr::time_point{}, false};
}

TEST_F(SitzungTest, OhneCookieUndUnbekannt) {
  for (const char* cookie : {"", "ov_session=unbekannt", "andere=1"}) {
    TestAnfrage a;
    // An empty entry means the request carries no Cookie header at all.
    if (*cookie) a.set("Cookie", cookie);
    Request req(a, "127.0.0.1");
    EXPECT_EQ(BenutzerAktuell(req), "") << cookie;
    EXPECT_EQ(RolleAktuell(req), "") << cookie;
    EXPECT_FALSE(IstSudo(req));
    EXPECT_FALSE(IstPwAendern(req));
    // These calls run on a request with no matching session, and the table must stay empty
    // afterwards.
    sudoErlauben(req, std::chrono::minutes(20));
    SessionBenutzerAendern(req, "x");
    EXPECT_TRUE(sitzungen.empty()) << "updates never create a session";
  }
}

TEST_F(SitzungTest, ErsterCookieZaehlt) {
  std::string a = anlegen(gueltig("anna", "admin"));
  std::string b = anlegen(gueltig("bernd", "user"));
  TestAnfrage anf;
  // An unrelated cookie is skipped, and of the two ov_session cookies the first one decides the
  // session.
  anf.set("Cookie", "x=1; ov_session=" + a + "; ov_session=" + b);
  Request req(anf, "127.0.0.1");
  EXPECT_EQ(BenutzerAktuell(req), "anna");
  EXPECT_EQ(RolleAktuell(req), "admin");
}

TEST_F(SitzungTest, AbgelaufeneSitzung) {
  sitzung s = gueltig("anna", "admin");
  s.ablauf = Uhr::now() - std::chrono::seconds(1);
  s.pwAendern = true;
  std::string id = anlegen(s);
  TestAnfrage anf;
  anf.set("Cookie", "ov_session=" + id);
  Request req(anf, "127.0.0.1");
  EXPECT_EQ(RolleAktuell(req), "");
  EXPECT_TRUE(vorhanden(id)) << "the role lookup leaves an expired session";
  EXPECT_TRUE(IstPwAendern(req)) << "the change mark does not look at the expiry";
  EXPECT_EQ(BenutzerAktuell(req), "");
  EXPECT_FALSE(vorhanden(id)) << "the user lookup removes it";
}

TEST_F(SitzungTest, SudoUndMarken) {
  std::string id = anlegen(gueltig("anna", "admin"));
  TestAnfrage anf;
  anf.set("Cookie", "ov_session=" + id);
  Request req(anf, "127.0.0.1");
  EXPECT_FALSE(IstSudo(req));
  sudoErlauben(req, std::chrono::minutes(20));
  EXPECT_TRUE(IstSudo(req));
  sudoBeenden(req);
  EXPECT_FALSE(IstSudo(req));
  // A negative duration puts the unlock end in the past.
  sudoErlauben(req, std::chrono::seconds(-1));
  EXPECT_FALSE(IstSudo(req)) << "an unlock that ended is not active";
  SessionBenutzerAendern(req, "anna2");
  EXPECT_EQ(BenutzerAktuell(req), "anna2");
  {
    std::lock_guard lock(authMu);
    // The change mark is set directly under authMu so that sessionPwAendernQuittieren has
    // something to clear.
    sitzungen[id].pwAendern = true;
  }
  EXPECT_TRUE(IstPwAendern(req));
  sessionPwAendernQuittieren(req);
  EXPECT_FALSE(IstPwAendern(req));
}

TEST_F(SitzungTest, AuthentikNurVomVertrautenProxy) {
  Cfg.AuthModus = "authentik";
  TestAnfrage vomProxy("127.0.0.1"), direkt("192.0.2.7");
  for (auto* a : {&vomProxy, &direkt}) a->set("X-Authentik-Username", "carla");
  // The peer address passed to Request decides trust. With the default empty list only loopback is
  // trusted, so only r1 yields the header user.
  Request r1(vomProxy, "127.0.0.1"), r2(direkt, "192.0.2.7");
  EXPECT_EQ(BenutzerAktuell(r1), "carla");
  EXPECT_EQ(BenutzerAktuell(r2), "");
  EXPECT_EQ(RolleAktuell(r2), "user") << "every request has the role user in this mode";
  Cfg.TrustedProxies = "192.0.2.0/24";
  EXPECT_EQ(BenutzerAktuell(r1), "");
  EXPECT_EQ(BenutzerAktuell(r2), "carla");
}

TEST(NeueID, HexUndZufaellig) {
  std::string a = neueID(), b = neueID();
  EXPECT_EQ(a.size(), 64u);
  // The ID is 64 lowercase hex characters, and two calls must differ.
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
}

}  // namespace
