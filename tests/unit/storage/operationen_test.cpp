// The data operations against both engines: found flags, errors, transactions, threads.
#include <atomic>
#include <cstdlib>
#include <latch>
#include <thread>

#include "testdb.hpp"

namespace orvana::test {
namespace {

using Ops = EngineTest;

Kachel kachel(std::string label, std::string url, std::string gruppe = "") {
  Kachel k;
  k.Label = std::move(label);
  k.URL = std::move(url);
  k.Gruppe = std::move(gruppe);
  return k;
}

int64_t anzahl(EngineTest& t, const std::string& sql, std::string_view wert) {
  auto z = t.roh(sql, {wert});
  return z.empty() ? -1 : std::stoll(z[0][0]);
}

// --- Boards ---------------------------------------------------------------------------

TEST_P(Ops, BoardLadenLegtLeereZeileAnAuchOhneKonto) {
  auto b = BoardLaden("niemand");
  ASSERT_TRUE(b) << b.error().meldung;
  EXPECT_TRUE(b->kacheln.empty());
  EXPECT_FALSE(b->istNull);
  EXPECT_EQ(anzahl(*this, "SELECT count(*) FROM board WHERE benutzer = ?", "niemand"), 1);
  EXPECT_FALSE(BenutzerExistiert("niemand"));
  // Loading again keeps the single row.
  ASSERT_TRUE(BoardLaden("niemand"));
  EXPECT_EQ(anzahl(*this, "SELECT count(*) FROM board WHERE benutzer = ?", "niemand"), 1);
}

TEST_P(Ops, BoardSpeichernUndLadenInReihenfolge) {
  Board b;
  b.kacheln = {kachel("Mail", "https://mail.example.org", "1.0"),
               kachel("Wiki \"intern\" <neu>", "/wiki?a=1&b=2", "1.0"),
               kachel("Größe ✓", "https://x.example.org", "2.1")};
  b.kacheln[2].Groesse = "gross";
  b.kacheln[2].Login = "ja";
  ASSERT_TRUE(BoardSpeichern("anna", b));
  auto geladen = BoardLaden("anna");
  ASSERT_TRUE(geladen) << geladen.error().meldung;
  EXPECT_EQ(boardKompakt(*geladen), boardKompakt(b));
  ASSERT_EQ(geladen->kacheln.size(), 3u);
  EXPECT_EQ(geladen->kacheln[1].Label, "Wiki \"intern\" <neu>");
  EXPECT_EQ(geladen->kacheln[2].Groesse, "gross");

  // The whole list is replaced, and an empty list is stored as "[]".
  ASSERT_TRUE(BoardSpeichern("anna", Board{}));
  EXPECT_EQ(roh("SELECT config FROM board WHERE benutzer = ?", {std::string_view("anna")})[0][0],
            "[]");
  auto leer = BoardLaden("anna");
  ASSERT_TRUE(leer);
  EXPECT_TRUE(leer->kacheln.empty());
  EXPECT_FALSE(leer->istNull);
}

TEST_P(Ops, BoardNullBleibtNull) {
  Board null;
  null.istNull = true;
  ASSERT_TRUE(BoardSpeichern("anna", null));
  EXPECT_EQ(roh("SELECT config FROM board WHERE benutzer = ?", {std::string_view("anna")})[0][0],
            "null");
  auto b = BoardLaden("anna");
  ASSERT_TRUE(b) << b.error().meldung;
  EXPECT_TRUE(b->kacheln.empty());
  EXPECT_TRUE(b->istNull);
}

TEST_P(Ops, BoardLadenMeldetUnlesbarenInhalt) {
  ASSERT_TRUE(BoardLaden("anna"));
  for (std::string config : {"{\"label\":\"A\"}", "[\"text\"]", "[{\"label\":1}]"}) {
    roh(pg() ? "UPDATE board SET config = ?::jsonb WHERE benutzer = ?"
             : "UPDATE board SET config = ? WHERE benutzer = ?",
        {std::string_view(config), std::string_view("anna")});
    auto b = BoardLaden("anna");
    EXPECT_FALSE(b) << config;
    if (!b) {
      EXPECT_FALSE(b.error().meldung.empty());
    }
  }
  if (!pg()) {
    // Only SQLite can hold an empty text (jsonb cannot): it reads as an empty board,
    // and text that is no JSON at all is an error.
    roh("UPDATE board SET config = '' WHERE benutzer = 'anna'");
    auto leer = BoardLaden("anna");
    ASSERT_TRUE(leer) << leer.error().meldung;
    EXPECT_TRUE(leer->kacheln.empty());
    roh("UPDATE board SET config = '[{' WHERE benutzer = 'anna'");
    EXPECT_FALSE(BoardLaden("anna"));
  }
}

// --- Accounts -------------------------------------------------------------------------

TEST_P(Ops, BenutzerHolenUndSetzen) {
  auto fehlt = BenutzerHolen("anna");
  ASSERT_TRUE(fehlt);
  EXPECT_FALSE(fehlt->gefunden);
  EXPECT_EQ(fehlt->hash, "");
  EXPECT_EQ(fehlt->rolle, "");

  ASSERT_TRUE(BenutzerSetzen("anna", "h1", "user", "a@example.org"));
  ASSERT_TRUE(PwAendernSetzen("anna", true));
  auto erstellt = roh("SELECT erstellt_am FROM benutzer WHERE name = 'anna'")[0][0];

  // An existing name: hash, role and e-mail replaced; pw_aendern and creation time stay.
  ASSERT_TRUE(BenutzerSetzen("anna", "h2", "admin", "b@example.org"));
  auto k = BenutzerHolen("anna");
  ASSERT_TRUE(k);
  EXPECT_TRUE(k->gefunden);
  EXPECT_EQ(k->name, "anna");
  EXPECT_EQ(k->hash, "h2");
  EXPECT_EQ(k->rolle, "admin");
  EXPECT_EQ(EmailHolen("anna"), "b@example.org");
  EXPECT_TRUE(PwAendernHolen("anna"));
  EXPECT_EQ(roh("SELECT erstellt_am FROM benutzer WHERE name = 'anna'")[0][0], erstellt);

  // Names are compared exactly.
  EXPECT_FALSE(BenutzerHolen("Anna")->gefunden);
  EXPECT_FALSE(BenutzerExistiert("Anna"));
  EXPECT_TRUE(BenutzerExistiert("anna"));
}

TEST_P(Ops, BenutzerFuerLoginNachNameOderEmail) {
  ASSERT_TRUE(BenutzerSetzen("anna", "ha", "admin", "anna@example.org"));
  ASSERT_TRUE(BenutzerSetzen("bert", "hb", "user", ""));

  struct Fall {
    std::string kennung;
    bool gefunden;
    std::string name, hash, rolle;
  } faelle[] = {
      {"anna", true, "anna", "ha", "admin"},
      {"anna@example.org", true, "anna", "ha", "admin"},  // the stored name, not the address
      {"bert", true, "bert", "hb", "user"},
      {"ANNA@example.org", false, "", "", ""},
      {"Bert", false, "", "", ""},
      {"", false, "", "", ""},  // bert's empty address must not match
      {"x' OR '1'='1", false, "", "", ""},
  };
  for (const auto& f : faelle) {
    auto r = BenutzerFuerLogin(f.kennung);
    ASSERT_TRUE(r) << f.kennung;
    EXPECT_EQ(r->gefunden, f.gefunden) << f.kennung;
    EXPECT_EQ(r->name, f.name) << f.kennung;
    EXPECT_EQ(r->hash, f.hash) << f.kennung;
    EXPECT_EQ(r->rolle, f.rolle) << f.kennung;
  }
}

TEST_P(Ops, UpdatesOhneTrefferSindErfolgUndAendernNichts) {
  ASSERT_TRUE(PasswortSetzen("fehlt", "h"));
  ASSERT_TRUE(PwAendernSetzen("fehlt", true));
  ASSERT_TRUE(BenutzerAktualisieren("fehlt", "admin", "x@example.org"));
  ASSERT_TRUE(EmailSetzen("fehlt", "x@example.org"));
  ASSERT_TRUE(BenutzerLoeschen("fehlt"));
  EXPECT_EQ(roh("SELECT count(*) FROM benutzer")[0][0], "0");
  EXPECT_FALSE(PwAendernHolen("fehlt"));
  EXPECT_EQ(EmailHolen("fehlt"), "");
}

TEST_P(Ops, KontoFelderAendern) {
  ASSERT_TRUE(BenutzerSetzen("anna", "h1", "user", ""));
  ASSERT_TRUE(BenutzerSetzen("bert", "hb", "user", "bert@example.org"));

  ASSERT_TRUE(PasswortSetzen("anna", "h2"));
  EXPECT_EQ(BenutzerHolen("anna")->hash, "h2");

  EXPECT_FALSE(PwAendernHolen("anna"));
  ASSERT_TRUE(PwAendernSetzen("anna", true));
  EXPECT_TRUE(PwAendernHolen("anna"));
  EXPECT_EQ(roh("SELECT pw_aendern FROM benutzer WHERE name = 'anna'")[0][0], "1");
  ASSERT_TRUE(PwAendernSetzen("anna", false));
  EXPECT_FALSE(PwAendernHolen("anna"));
  // Any stored value other than 0 counts as set.
  roh("UPDATE benutzer SET pw_aendern = 7 WHERE name = 'anna'");
  EXPECT_TRUE(PwAendernHolen("anna"));

  ASSERT_TRUE(BenutzerAktualisieren("anna", "admin", "anna@example.org"));
  EXPECT_EQ(BenutzerHolen("anna")->rolle, "admin");
  EXPECT_EQ(EmailHolen("anna"), "anna@example.org");
  ASSERT_TRUE(EmailSetzen("anna", ""));
  EXPECT_EQ(EmailHolen("anna"), "");

  // Only the named row changes.
  auto bert = BenutzerHolen("bert");
  EXPECT_EQ(bert->hash, "hb");
  EXPECT_EQ(bert->rolle, "user");
  EXPECT_EQ(EmailHolen("bert"), "bert@example.org");
  EXPECT_FALSE(PwAendernHolen("bert"));
}

TEST_P(Ops, BenutzerListeSortiertNachName) {
  auto leer = BenutzerListe();
  ASSERT_TRUE(leer);
  EXPECT_TRUE(leer->empty());

  ASSERT_TRUE(BenutzerSetzen("carl", "h", "user", "c@example.org"));
  ASSERT_TRUE(BenutzerSetzen("anna", "h", "admin", ""));
  ASSERT_TRUE(BenutzerSetzen("bert", "h", "user", "b@example.org"));
  ASSERT_TRUE(PwAendernSetzen("bert", true));
  auto l = BenutzerListe();
  ASSERT_TRUE(l) << l.error().meldung;
  ASSERT_EQ(l->size(), 3u);
  EXPECT_EQ((*l)[0].Name, "anna");
  EXPECT_EQ((*l)[0].Rolle, "admin");
  EXPECT_EQ((*l)[0].Email, "");
  EXPECT_FALSE((*l)[0].PwAendern);
  EXPECT_EQ((*l)[1].Name, "bert");
  EXPECT_EQ((*l)[1].Email, "b@example.org");
  EXPECT_TRUE((*l)[1].PwAendern);
  EXPECT_EQ((*l)[2].Name, "carl");

  if (!pg()) {
    // SQLite compares bytes: capitals first, umlauts after z.
    ASSERT_TRUE(BenutzerSetzen("Zoe", "h", "user", ""));
    ASSERT_TRUE(BenutzerSetzen("ölaf", "h", "user", ""));
    auto s = BenutzerListe();
    ASSERT_TRUE(s);
    ASSERT_EQ(s->size(), 5u);
    EXPECT_EQ(s->front().Name, "Zoe");
    EXPECT_EQ(s->back().Name, "ölaf");
  }
}

TEST_P(Ops, BenutzerLoeschenEntferntKontoUndBoardAberKeineTokens) {
  ASSERT_TRUE(BenutzerSetzen("anna", "h", "user", ""));
  ASSERT_TRUE(BenutzerSetzen("bert", "h", "user", ""));
  ASSERT_TRUE(BoardSpeichern("anna", Board{{kachel("A", "/a")}, false}));
  ASSERT_TRUE(BoardSpeichern("bert", Board{{kachel("B", "/b")}, false}));
  ASSERT_TRUE(ResetSetzen("tok", "anna", 4102444800));

  ASSERT_TRUE(BenutzerLoeschen("anna"));
  EXPECT_FALSE(BenutzerExistiert("anna"));
  EXPECT_EQ(anzahl(*this, "SELECT count(*) FROM board WHERE benutzer = ?", "anna"), 0);
  auto tok = ResetHolen("tok");
  EXPECT_TRUE(tok.gefunden);
  EXPECT_EQ(tok.benutzer, "anna");
  // Other accounts are untouched.
  EXPECT_TRUE(BenutzerExistiert("bert"));
  EXPECT_EQ(BoardLaden("bert")->kacheln.size(), 1u);
}

// --- Rename ---------------------------------------------------------------------------

TEST_P(Ops, UmbenennenNimmtDasBoardMit) {
  ASSERT_TRUE(BenutzerSetzen("anna", "h", "admin", "anna@example.org"));
  ASSERT_TRUE(PwAendernSetzen("anna", true));
  ASSERT_TRUE(BoardSpeichern("anna", Board{{kachel("A", "/a")}, false}));
  ASSERT_TRUE(ResetSetzen("tok", "anna", 4102444800));

  auto r = BenutzerUmbenennen("anna", "anne");
  ASSERT_TRUE(r) << r.error().meldung;
  EXPECT_FALSE(BenutzerExistiert("anna"));
  auto k = BenutzerHolen("anne");
  ASSERT_TRUE(k->gefunden);
  EXPECT_EQ(k->rolle, "admin");
  EXPECT_EQ(EmailHolen("anne"), "anna@example.org");
  EXPECT_TRUE(PwAendernHolen("anne"));
  EXPECT_EQ(anzahl(*this, "SELECT count(*) FROM board WHERE benutzer = ?", "anna"), 0);
  auto b = BoardLaden("anne");
  ASSERT_TRUE(b);
  ASSERT_EQ(b->kacheln.size(), 1u);
  EXPECT_EQ(b->kacheln[0].Label, "A");
  EXPECT_EQ(ResetHolen("tok").benutzer, "anna");  // tokens keep the old name

  // A missing old name renames nothing and succeeds.
  ASSERT_TRUE(BenutzerUmbenennen("fehlt", "neu"));
  EXPECT_FALSE(BenutzerExistiert("neu"));
}

TEST_P(Ops, UmbenennenRolltBeiFehlerZurueck) {
  ASSERT_TRUE(BenutzerSetzen("anna", "ha", "user", ""));
  ASSERT_TRUE(BenutzerSetzen("bert", "hb", "user", ""));
  ASSERT_TRUE(BoardSpeichern("anna", Board{{kachel("A", "/a")}, false}));
  // A board row left behind under a name without an account.
  ASSERT_TRUE(BoardSpeichern("geist", Board{{kachel("G", "/g")}, false}));

  struct Fall {
    const char* neu;
    const char* warum;
  } faelle[] = {
      {"bert", "account name taken: the first update fails"},
      {"geist", "board row left behind: the second update fails after the first succeeded"},
  };
  for (const auto& f : faelle) {
    auto r = BenutzerUmbenennen("anna", f.neu);
    ASSERT_FALSE(r) << f.warum;
    EXPECT_FALSE(r.error().meldung.empty());
    EXPECT_TRUE(BenutzerExistiert("anna")) << f.warum;
    EXPECT_EQ(BenutzerHolen("anna")->hash, "ha") << f.warum;
    EXPECT_EQ(BenutzerHolen("bert")->hash, "hb") << f.warum;
    EXPECT_EQ(BoardLaden("anna")->kacheln.at(0).Label, "A") << f.warum;
    EXPECT_EQ(BoardLaden("geist")->kacheln.at(0).Label, "G") << f.warum;
  }
  EXPECT_FALSE(BenutzerExistiert("geist"));
  // The connection that ran the failed transaction serves later writes normally.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(EinstellungSetzen("k", std::to_string(i)));
  ASSERT_TRUE(BenutzerUmbenennen("anna", "anne"));
  EXPECT_TRUE(BenutzerExistiert("anne"));
}

// --- Reset tokens ---------------------------------------------------------------------

TEST_P(Ops, ResetTokens) {
  auto fehlt = ResetHolen("nix");
  EXPECT_FALSE(fehlt.gefunden);
  EXPECT_EQ(fehlt.benutzer, "");
  EXPECT_EQ(fehlt.ablauf, 0);

  ASSERT_TRUE(ResetSetzen("t1", "anna", 4102444800));  // beyond 2^31: a 64-bit column
  auto t = ResetHolen("t1");
  EXPECT_TRUE(t.gefunden);
  EXPECT_EQ(t.benutzer, "anna");
  EXPECT_EQ(t.ablauf, 4102444800);

  auto doppelt = ResetSetzen("t1", "bert", 5);
  ASSERT_FALSE(doppelt);
  EXPECT_FALSE(doppelt.error().meldung.empty());
  EXPECT_EQ(ResetHolen("t1").benutzer, "anna");

  ResetLoeschen("t1");
  EXPECT_FALSE(ResetHolen("t1").gefunden);
  ResetLoeschen("t1");  // again: nothing to do, no effect
}

TEST_P(Ops, ResetAufraeumenBehaeltTokenDasGenauJetztAblaeuft) {
  ASSERT_TRUE(ResetSetzen("alt", "anna", 999));
  ASSERT_TRUE(ResetSetzen("grenze", "anna", 1000));
  ASSERT_TRUE(ResetSetzen("neu", "bert", 1001));
  ResetAufraeumen(1000);
  EXPECT_FALSE(ResetHolen("alt").gefunden);
  EXPECT_TRUE(ResetHolen("grenze").gefunden);
  EXPECT_TRUE(ResetHolen("neu").gefunden);
  ResetAufraeumen(1001);
  EXPECT_FALSE(ResetHolen("grenze").gefunden);
  EXPECT_TRUE(ResetHolen("neu").gefunden);
}

// --- Settings -------------------------------------------------------------------------

TEST_P(Ops, Einstellungen) {
  EXPECT_EQ(EinstellungHolen("smtpHost"), "");
  ASSERT_TRUE(EinstellungSetzen("smtpHost", "mail.example.org"));
  EXPECT_EQ(EinstellungHolen("smtpHost"), "mail.example.org");
  ASSERT_TRUE(EinstellungSetzen("smtpHost", "smtp.example.org"));
  EXPECT_EQ(EinstellungHolen("smtpHost"), "smtp.example.org");
  ASSERT_TRUE(EinstellungSetzen("smtpHost", ""));
  EXPECT_EQ(EinstellungHolen("smtpHost"), "");
  EXPECT_EQ(roh("SELECT count(*) FROM einstellung")[0][0], "1");
  EXPECT_EQ(EinstellungHolen("SMTPHOST"), "");
  // Values go through as parameters, quotes and all.
  ASSERT_TRUE(EinstellungSetzen("serviceName", "O'Reilly; DROP TABLE einstellung"));
  EXPECT_EQ(EinstellungHolen("serviceName"), "O'Reilly; DROP TABLE einstellung");
}

// --- Engine failures ------------------------------------------------------------------

TEST_P(Ops, EngineFehlerWerdenDurchgereichtOderAlsKeinTreffer) {
  roh("DROP TABLE board");
  roh("DROP TABLE benutzer");
  roh("DROP TABLE einstellung");
  roh("DROP TABLE reset_token");

  struct Fall {
    const char* op;
    Ergebnis r;
  };
  auto ergebnis = [](auto w) -> Ergebnis {
    if (!w) return std::unexpected(w.error());
    return {};
  };
  Fall faelle[] = {
      {"BoardLaden", ergebnis(BoardLaden("a"))},
      {"BoardSpeichern", BoardSpeichern("a", Board{})},
      {"BenutzerHolen", ergebnis(BenutzerHolen("a"))},
      {"BenutzerSetzen", BenutzerSetzen("a", "h", "user", "")},
      {"BenutzerFuerLogin", ergebnis(BenutzerFuerLogin("a"))},
      {"PasswortSetzen", PasswortSetzen("a", "h")},
      {"PwAendernSetzen", PwAendernSetzen("a", true)},
      {"BenutzerAktualisieren", BenutzerAktualisieren("a", "user", "")},
      {"EmailSetzen", EmailSetzen("a", "")},
      {"BenutzerUmbenennen", BenutzerUmbenennen("a", "b")},
      {"BenutzerListe", ergebnis(BenutzerListe())},
      {"BenutzerLoeschen", BenutzerLoeschen("a")},
      {"ResetSetzen", ResetSetzen("t", "a", 1)},
      {"EinstellungSetzen", EinstellungSetzen("k", "v")},
  };
  for (const auto& f : faelle) {
    ASSERT_FALSE(f.r) << f.op;
    EXPECT_FALSE(f.r.error().meldung.empty()) << f.op;
  }
  // The engine's own message comes through unchanged.
  auto setzen = EinstellungSetzen("k", "v");
  EXPECT_NE(setzen.error().meldung.find("einstellung"), std::string::npos)
      << setzen.error().meldung;

  EXPECT_FALSE(PwAendernHolen("a"));
  EXPECT_FALSE(BenutzerExistiert("a"));
  EXPECT_EQ(EmailHolen("a"), "");
  EXPECT_FALSE(ResetHolen("t").gefunden);
  EXPECT_EQ(EinstellungHolen("k"), "");
  ResetLoeschen("t");
  ResetAufraeumen(1);
  // The empty identifier runs no statement, so it answers "not found" without error.
  auto login = BenutzerFuerLogin("");
  ASSERT_TRUE(login);
  EXPECT_FALSE(login->gefunden);
}

TEST(OhneVerbindung, OperationenMeldenFehlerStattAbzustuerzen) {
  GlobalDB.reset();
  auto r = EinstellungSetzen("k", "v");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().meldung, "datenbank nicht verbunden");
  EXPECT_FALSE(BoardLaden("a"));
  EXPECT_FALSE(BenutzerUmbenennen("a", "b"));
  EXPECT_EQ(EinstellungHolen("k"), "");
  EXPECT_FALSE(BenutzerExistiert("a"));
}

// --- Threads --------------------------------------------------------------------------

TEST_P(Ops, VieleThreadsGleichzeitig) {
  // Each thread keeps growing its own board (a write statement for every load), and all
  // write the same settings row; with SQLite this only works when writers wait.
  constexpr int kThreads = 8;
  constexpr int kRunden = 20;
  std::atomic<int> fehler{0};
  std::vector<std::string> meldungen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::string name = "nutzer" + std::to_string(t);
      auto melde = [&](const Fehler& f) {
        ++fehler;
        meldungen[t] = f.meldung;
      };
      if (auto r = BenutzerSetzen(name, "h", "user", ""); !r) melde(r.error());
      for (int i = 0; i < kRunden; ++i) {
        auto b = BoardLaden(name);
        if (!b) { melde(b.error()); continue; }
        b->kacheln.push_back(kachel("K" + std::to_string(i), "/k"));
        if (auto r = BoardSpeichern(name, *b); !r) melde(r.error());
        if (auto r = EinstellungSetzen("zaehler", name); !r) melde(r.error());
        if (auto r = PwAendernSetzen(name, i % 2 == 0); !r) melde(r.error());
        if (!BenutzerExistiert(name)) ++fehler;
      }
    });
  }
  for (auto& th : threads) th.join();
  for (const auto& m : meldungen) EXPECT_EQ(m, "");
  ASSERT_EQ(fehler.load(), 0);
  for (int t = 0; t < kThreads; ++t) {
    auto b = BoardLaden("nutzer" + std::to_string(t));
    ASSERT_TRUE(b);
    ASSERT_EQ(b->kacheln.size(), static_cast<size_t>(kRunden));
    EXPECT_EQ(b->kacheln.back().Label, "K" + std::to_string(kRunden - 1));
  }
  EXPECT_EQ(BenutzerListe()->size(), static_cast<size_t>(kThreads));
}

TEST_P(Ops, VierundsechzigThreadsLadenUndSpeichernBoards) {
  // As many request threads as a busy portal serves at once, twice the pool's
  // connections, all starting together: every store (and the first load of a board,
  // which creates its row) queues for SQLite's one write lock. Each thread grows its own
  // board and also rewrites one board shared by all; not one operation may fail
  // ("database is locked", pool exhausted).
  constexpr int kThreads = 64;
  constexpr int kRunden = 10;
  std::vector<std::string> meldungen(kThreads);
  std::atomic<int> fehler{0};
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::string name = "t" + std::to_string(t);
      auto melde = [&](const std::string& wo, const Fehler& f) {
        ++fehler;
        meldungen[t] = wo + ": " + f.meldung;
      };
      start.arrive_and_wait();
      for (int i = 0; i < kRunden; ++i) {
        auto b = BoardLaden(name);
        if (!b) { melde("laden", b.error()); continue; }
        b->kacheln.push_back(kachel(name + "-" + std::to_string(i), "/k"));
        if (auto r = BoardSpeichern(name, *b); !r) melde("speichern", r.error());
        auto g = BoardLaden("gemeinsam");
        if (!g) { melde("laden gemeinsam", g.error()); continue; }
        g->kacheln.push_back(kachel(name, "/g"));
        if (auto r = BoardSpeichern("gemeinsam", *g); !r) melde("speichern gemeinsam", r.error());
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(meldungen[t], "") << "thread " << t;
  ASSERT_EQ(fehler.load(), 0);
  // No store was lost or torn on the boards that had a single writer.
  for (int t = 0; t < kThreads; ++t) {
    std::string name = "t" + std::to_string(t);
    auto b = BoardLaden(name);
    ASSERT_TRUE(b) << name;
    ASSERT_EQ(b->kacheln.size(), static_cast<size_t>(kRunden)) << name;
    for (int i = 0; i < kRunden; ++i) {
      EXPECT_EQ(b->kacheln[i].Label, name + "-" + std::to_string(i));
    }
  }
  // The shared board: the last store wins, but it is always one whole, readable list.
  auto g = BoardLaden("gemeinsam");
  ASSERT_TRUE(g) << g.error().meldung;
  EXPECT_GE(g->kacheln.size(), 1u);
  EXPECT_LE(g->kacheln.size(), static_cast<size_t>(kThreads * kRunden));
  EXPECT_EQ(roh("SELECT count(*) FROM board")[0][0], std::to_string(kThreads + 1));
}

TEST_P(Ops, GleichzeitigesUmbenennenBleibtKonsistent) {
  // Several threads race to rename the same account to different names: exactly one
  // wins, the account and its board end up under one name together.
  ASSERT_TRUE(BenutzerSetzen("anna", "h", "user", ""));
  ASSERT_TRUE(BoardSpeichern("anna", Board{{kachel("A", "/a")}, false}));
  constexpr int kThreads = 6;
  std::vector<int> ok(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      auto r = BenutzerUmbenennen("anna", "neu" + std::to_string(t));
      ok[t] = r ? 1 : 0;
    });
  }
  for (auto& th : threads) th.join();
  auto liste = BenutzerListe();
  ASSERT_TRUE(liste);
  ASSERT_EQ(liste->size(), 1u);
  std::string name = (*liste)[0].Name;
  EXPECT_EQ(anzahl(*this, "SELECT count(*) FROM board WHERE benutzer = ?", name), 1) << name;
  EXPECT_EQ(roh("SELECT count(*) FROM board")[0][0], "1");
  EXPECT_EQ(BoardLaden(name)->kacheln.at(0).Label, "A");
}

INSTANTIATE_TEST_SUITE_P(Engines, Ops, ::testing::Values("sqlite", "postgres"), engineName);

// --- Lost connections (PostgreSQL) -----------------------------------------------------

using PgPool = EngineTest;

TEST_P(PgPool, VonServerBeendeteVerbindungenImPoolKostenKeineAnfrage) {
  // The server ends idle pooled connections (restart, crash, an administrator): the pool
  // must notice before it hands one out, or the next requests fail one by one.
  std::vector<std::string> pids;
  {
    auto a = GlobalDB->holen();
    auto b = GlobalDB->holen();
    ASSERT_TRUE(a && b);
    for (auto* l : {&*a, &*b}) {
      auto pid = (*l)->ausfuehren("SELECT pg_backend_pid()", {});
      ASSERT_TRUE(pid) << pid.error().meldung;
      pids.push_back((*pid)[0][0]);
    }
  }  // both back in the pool, idle
  PgUmgebung u;
  PG_UMGEBUNG_ODER_ENDE(u);
  auto aussen = postgresOeffnen(postgresURI(u.user, u.pass, u.host, u.port, kPgTestDB));
  ASSERT_TRUE(aussen) << aussen.error().meldung;
  for (const auto& pid : pids) {
    auto r = (*aussen)->ausfuehren("SELECT pg_terminate_backend($1::int, 10000)", {pid});
    ASSERT_TRUE(r) << r.error().meldung;
    ASSERT_EQ((*r)[0][0], "t") << pid;
  }
  for (int i = 0; i < 4; ++i) {
    auto r = EinstellungSetzen("k", std::to_string(i));
    ASSERT_TRUE(r) << "statement " << i << ": " << r.error().meldung;
    EXPECT_EQ(EinstellungHolen("k"), std::to_string(i));
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, PgPool, ::testing::Values("postgres"), engineName);

// --- A database file that cannot be written for a while (SQLite) ------------------------

using SqlitePool = EngineTest;

TEST_P(SqlitePool, NurLesendGeoeffneteVerbindungBleibtNichtImPool) {
  // SQLite opens a file it cannot open for writing read-only, without an error; such a
  // connection refuses every write for good. The pool must not keep it once the file is
  // writable again. chattr +i stands in for the fault, as root ignores permissions.
  ASSERT_TRUE(EinstellungSetzen("k", "0"));
  std::string ziele = "'" + Cfg.DBName + "' '" + dir_ + "'";
  struct Entsperren {
    std::string ziele;
    ~Entsperren() { (void)std::system(("chattr -i " + ziele + " 2>/dev/null").c_str()); }
  } entsperren{ziele};
  if (std::system(("chattr +i " + ziele + " 2>/dev/null").c_str()) != 0) {
    GTEST_SKIP() << "chattr +i needs root on a file system with the immutable flag";
  }
  auto schreiben = [](DBPool::Leihe& l) {
    return l->ausfuehren("UPDATE einstellung SET wert = 'x' WHERE schluessel = 'k'", {});
  };
  {
    // Three at once: the pool holds one, so two are opened now, on the locked file.
    auto a = GlobalDB->holen();
    auto b = GlobalDB->holen();
    auto c = GlobalDB->holen();
    ASSERT_TRUE(a && b && c);
    auto r = schreiben(*c);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().meldung, "attempt to write a readonly database");
  }
  ASSERT_EQ(std::system(("chattr -i " + ziele).c_str()), 0);
  auto a = GlobalDB->holen();
  auto b = GlobalDB->holen();
  auto c = GlobalDB->holen();
  ASSERT_TRUE(a && b && c);
  for (auto* l : {&*a, &*b, &*c}) {
    auto r = schreiben(*l);
    EXPECT_TRUE(r) << r.error().meldung;
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, SqlitePool, ::testing::Values("sqlite"), engineName);



}  // namespace
}  // namespace orvana::test
