// Opening the database, the schema and the migration of older tables.
#include <fstream>

#include "core/text.hpp"
#include "storage/postgres.hpp"
#include "storage/statements.hpp"
#include "testdb.hpp"

namespace orvana::test {
namespace {

using Schema = EngineTest;

TEST_P(Schema, TabellenMitSpaltenUndStandardwerten) {
  roh("INSERT INTO board (benutzer) VALUES (?)", {std::string_view("a")});
  roh("INSERT INTO benutzer (name, passwort_hash) VALUES (?, ?)",
      {std::string_view("a"), std::string_view("h")});
  roh("INSERT INTO einstellung (schluessel) VALUES (?)", {std::string_view("k")});

  auto b = roh("SELECT benutzer, config, geaendert_am FROM board");
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0][1], "[]");
  EXPECT_FALSE(b[0][2].empty());

  auto u = roh("SELECT name, passwort_hash, rolle, email, pw_aendern, erstellt_am FROM benutzer");
  ASSERT_EQ(u.size(), 1u);
  EXPECT_EQ(u[0][2], "user");
  EXPECT_EQ(u[0][3], "");
  EXPECT_EQ(u[0][4], "0");
  EXPECT_FALSE(u[0][5].empty());

  auto e = roh("SELECT schluessel, wert FROM einstellung");
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0][1], "");

  // The NOT NULL columns without default refuse a missing value.
  EXPECT_FALSE(rohErgebnis("INSERT INTO reset_token (token, benutzer) VALUES ('t', 'a')"));
  EXPECT_FALSE(rohErgebnis("INSERT INTO benutzer (name) VALUES ('b')"));
  // Primary keys.
  EXPECT_FALSE(rohErgebnis("INSERT INTO board (benutzer) VALUES ('a')"));
  EXPECT_FALSE(rohErgebnis("INSERT INTO einstellung (schluessel) VALUES ('k')"));
}

TEST_P(Schema, ZweiterStartLaesstDatenUnberuehrt) {
  ASSERT_TRUE(BenutzerSetzen("anna", "h1", "admin", "anna@example.org"));
  ASSERT_TRUE(PwAendernSetzen("anna", true));
  ASSERT_TRUE(EinstellungSetzen("serviceName", "Intranet"));
  ASSERT_TRUE(BoardSpeichern("anna", Board{{Kachel{"A", "/x", "", "", "", "", ""}}, false}));

  auto r = ConnectDB();
  ASSERT_TRUE(r) << r.error().meldung;

  auto konto = BenutzerHolen("anna");
  ASSERT_TRUE(konto);
  EXPECT_TRUE(konto->gefunden);
  EXPECT_EQ(konto->hash, "h1");
  EXPECT_TRUE(PwAendernHolen("anna"));
  EXPECT_EQ(EmailHolen("anna"), "anna@example.org");
  EXPECT_EQ(EinstellungHolen("serviceName"), "Intranet");
  auto board = BoardLaden("anna");
  ASSERT_TRUE(board);
  ASSERT_EQ(board->kacheln.size(), 1u);
  EXPECT_EQ(board->kacheln[0].Label, "A");
}

TEST_P(Schema, AlteBenutzerTabelleBekommtEmailUndPwAendern) {
  roh("DROP TABLE benutzer");
  roh(pg() ? "CREATE TABLE benutzer (name text PRIMARY KEY, passwort_hash text NOT NULL, "
             "rolle text NOT NULL DEFAULT 'user', erstellt_am timestamptz NOT NULL DEFAULT now())"
           : "CREATE TABLE benutzer (name TEXT PRIMARY KEY, passwort_hash TEXT NOT NULL, "
             "rolle TEXT NOT NULL DEFAULT 'user', erstellt_am TEXT NOT NULL DEFAULT "
             "CURRENT_TIMESTAMP)");
  roh("INSERT INTO benutzer (name, passwort_hash, rolle) VALUES ('alt', 'h', 'admin')");
  roh("INSERT INTO benutzer (name, passwort_hash) VALUES ('bert', 'h2')");

  auto r = ConnectDB();
  ASSERT_TRUE(r) << r.error().meldung;

  auto liste = BenutzerListe();
  ASSERT_TRUE(liste) << liste.error().meldung;
  ASSERT_EQ(liste->size(), 2u);
  for (const auto& b : *liste) {
    EXPECT_EQ(b.Email, "");
    EXPECT_FALSE(b.PwAendern);
  }
  EXPECT_EQ((*liste)[0].Rolle, "admin");
  // The new columns are usable by the operations.
  ASSERT_TRUE(EmailSetzen("alt", "alt@example.org"));
  ASSERT_TRUE(PwAendernSetzen("bert", true));
  auto login = BenutzerFuerLogin("alt@example.org");
  ASSERT_TRUE(login);
  EXPECT_EQ(login->name, "alt");
  EXPECT_TRUE(PwAendernHolen("bert"));
  // A third start finds both columns present and changes nothing.
  ASSERT_TRUE(ConnectDB());
  EXPECT_EQ(EmailHolen("alt"), "alt@example.org");
}

TEST_P(Schema, StatementsDesDialekts) {
  // The dialect chosen by ConnectDB: parameter marks and conflict spelling.
  if (pg()) {
    EXPECT_EQ(qUserLogin, "SELECT name, passwort_hash, rolle FROM benutzer WHERE name = $1 OR email = $2");
    EXPECT_NE(qBoardSpeichern.find("$2::jsonb"), std::string::npos);
    EXPECT_NE(qEinstSetzen.find("\n\t\t\tON CONFLICT (schluessel) DO UPDATE SET wert = EXCLUDED.wert"),
              std::string::npos);
  } else {
    EXPECT_EQ(qUserLogin, "SELECT name, passwort_hash, rolle FROM benutzer WHERE name = ? OR email = ?");
    EXPECT_NE(qEinstSetzen.find("\n\t\t\tON CONFLICT (schluessel) DO UPDATE SET wert = excluded.wert"),
              std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, Schema, ::testing::Values("sqlite", "postgres"), engineName);

TEST(ConnectDB, UnbekannteEngineNenntDenWertInAnfuehrungszeichen) {
  struct Fall {
    std::string engine, meldung;
  } faelle[] = {
      {"SQLite", "unbekannte dbEngine \"SQLite\" (erlaubt: sqlite|postgres)"},
      {"", "unbekannte dbEngine \"\" (erlaubt: sqlite|postgres)"},
      {"my\"sql\\", "unbekannte dbEngine \"my\\\"sql\\\\\" (erlaubt: sqlite|postgres)"},
      {"Postgres", "unbekannte dbEngine \"Postgres\" (erlaubt: sqlite|postgres)"},
  };
  for (const auto& f : faelle) {
    Cfg = Config{};
    Cfg.DBEngine = f.engine;
    auto r = ConnectDB();
    ASSERT_FALSE(r) << f.engine;
    EXPECT_EQ(r.error().meldung, f.meldung);
  }
  GlobalDB.reset();
}

TEST(ConnectDB, SqliteLegtOrvanaDbImArbeitsverzeichnisAn) {
  std::string dir = tempVerzeichnis();
  ASSERT_FALSE(dir.empty());
  auto vorher = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  Cfg = Config{};
  Cfg.DBEngine = "sqlite";
  auto r = ConnectDB();
  std::filesystem::current_path(vorher);
  ASSERT_TRUE(r) << r.error().meldung;
  EXPECT_TRUE(std::filesystem::exists(dir + "/orvana.db"));
  ASSERT_TRUE(EinstellungSetzen("k", "v"));
  EXPECT_EQ(EinstellungHolen("k"), "v");
  // Pooled connections write through the WAL.
  auto modus = GlobalDB->ausfuehren("PRAGMA journal_mode");
  ASSERT_TRUE(modus);
  EXPECT_EQ((*modus)[0][0], "wal");
  GlobalDB.reset();
  std::filesystem::remove_all(dir);
}

TEST(ConnectDB, SqliteFehlerKommenVonDerEngine) {
  std::string dir = tempVerzeichnis();
  ASSERT_FALSE(dir.empty());
  {
    std::ofstream(dir + "/kein.db") << "this is plain text, not a database file at all\n";
  }
  struct Fall {
    std::string pfad, meldung;
  } faelle[] = {
      {dir + "/fehlt/portal.db", "unable to open database file"},
      {dir + "/kein.db", "file is not a database"},
  };
  for (const auto& f : faelle) {
    Cfg = Config{};
    Cfg.DBEngine = "sqlite";
    Cfg.DBName = f.pfad;
    auto r = ConnectDB();
    ASSERT_FALSE(r) << f.pfad;
    EXPECT_EQ(r.error().meldung, f.meldung);
  }
  GlobalDB.reset();
  std::filesystem::remove_all(dir);
}

TEST(PostgresURI, KodiertBenutzerPasswortUndDatenbank) {
  struct Fall {
    std::string user, pass, host, port, db, uri;
  } faelle[] = {
      {"portal", "geheim", "db.local", "5432", "orvana",
       "postgres://portal:geheim@db.local:5432/orvana?sslmode=disable"},
      {"a b", "p/w?x@y:z#%", "127.0.0.1", "5433", "n/1",
       "postgres://a%20b:p%2Fw%3Fx%40y%3Az%23%25@127.0.0.1:5433/n%2F1?sslmode=disable"},
      {"", "", "", "", "", "postgres://:@:/?sslmode=disable"},
      {"u", "p", "::1", "5432", "d", "postgres://u:p@[::1]:5432/d?sslmode=disable"},
      {"ü", "ß", "h", "1", "d", "postgres://%C3%BC:%C3%9F@h:1/d?sslmode=disable"},
  };
  for (const auto& f : faelle) {
    EXPECT_EQ(postgresURI(f.user, f.pass, f.host, f.port, f.db), f.uri);
  }
}

TEST(ConnectDB, PostgresMitSonderzeichenImPasswortUndFalschemPasswort) {
  PgUmgebung u;
  PG_UMGEBUNG_ODER_ENDE(u);
  // The test server's password holds '/' and '?': connecting proves the encoding.
  ASSERT_NE(u.pass.find('/'), std::string::npos);
  ASSERT_NE(u.pass.find('?'), std::string::npos);
  Cfg = Config{};
  Cfg.DBEngine = "postgresql";  // the long spelling is accepted too
  Cfg.DBHost = u.host;
  Cfg.DBPort = u.port;
  Cfg.DBUser = u.user;
  Cfg.DBPass = u.pass;
  Cfg.DBName = u.db;
  auto r = ConnectDB();
  ASSERT_TRUE(r) << r.error().meldung;
  EXPECT_EQ(qUserHolen, "SELECT passwort_hash, rolle FROM benutzer WHERE name = $1");

  Cfg.DBPass = u.pass + "x";
  auto falsch = ConnectDB();
  ASSERT_FALSE(falsch);
  EXPECT_NE(falsch.error().meldung.find("password authentication failed"), std::string::npos)
      << falsch.error().meldung;

  Cfg.DBPass = u.pass;
  Cfg.DBName = "gibt_es_nicht";
  auto fehlt = ConnectDB();
  ASSERT_FALSE(fehlt);
  EXPECT_NE(fehlt.error().meldung.find("gibt_es_nicht"), std::string::npos)
      << fehlt.error().meldung;
  GlobalDB.reset();
}

}  // namespace
}  // namespace orvana::test
