#pragma once
// Test fixture: the same cases against a real SQLite file and a real PostgreSQL server.
//
// PostgreSQL comes from scripts/with-postgres (PGTEST_HOST, PGTEST_PORT, PGTEST_USER,
// PGTEST_PASS, PGTEST_DB). Without those variables the PostgreSQL cases fail, unless
// PORTAL_NO_POSTGRES=1 asks to skip them, so a missing server is never silent.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "core/config.hpp"
#include "storage/datenbank.hpp"
#include "storage/pool.hpp"
#include "storage/postgres.hpp"
#include "storage/schema.hpp"

namespace orvana::test {

struct PgUmgebung {
  std::string host, port, user, pass, db;
};

inline std::optional<PgUmgebung> pgUmgebungLesen() {
  const char* h = std::getenv("PGTEST_HOST");
  const char* p = std::getenv("PGTEST_PORT");
  const char* u = std::getenv("PGTEST_USER");
  const char* w = std::getenv("PGTEST_PASS");
  const char* d = std::getenv("PGTEST_DB");
  if (!h || !p || !u || !w || !d) return std::nullopt;
  return PgUmgebung{h, p, u, w, d};
}

inline bool pgAusgelassen() {
  const char* s = std::getenv("PORTAL_NO_POSTGRES");
  return s && std::string(s) == "1";
}

inline constexpr const char* kPgFehlt =
    "PostgreSQL test server missing: run under scripts/with-postgres "
    "(PGTEST_HOST/PORT/USER/PASS/DB), or set PORTAL_NO_POSTGRES=1 to skip these cases";

// Use in a test body or SetUp: skips or fails when no server is configured.
#define PG_UMGEBUNG_ODER_ENDE(ziel)                      \
  do {                                                   \
    auto u_ = ::orvana::test::pgUmgebungLesen();         \
    if (!u_) {                                           \
      if (::orvana::test::pgAusgelassen()) GTEST_SKIP(); \
      FAIL() << ::orvana::test::kPgFehlt;                \
    }                                                    \
    ziel = *u_;                                          \
  } while (0)

// The suite works in a database of its own, created afresh once per process, so it
// can run next to other suites that use the server's test database.
inline constexpr const char* kPgTestDB = "orvana_unit_storage";

inline Ergebnis pgTestDBAnlegen(const PgUmgebung& u) {
  static bool angelegt = false;
  if (angelegt) return {};
  auto db = postgresOeffnen(postgresURI(u.user, u.pass, u.host, u.port, u.db));
  if (!db) return std::unexpected(db.error());
  auto drop = (*db)->ausfuehren(std::string("DROP DATABASE IF EXISTS ") + kPgTestDB, {});
  if (!drop) return std::unexpected(drop.error());
  auto create = (*db)->ausfuehren(std::string("CREATE DATABASE ") + kPgTestDB, {});
  if (!create) return std::unexpected(create.error());
  angelegt = true;
  return {};
}

inline std::string tempVerzeichnis() {
  std::string muster = (std::filesystem::temp_directory_path() / "storage-test.XXXXXX").string();
  if (!mkdtemp(muster.data())) return {};
  return muster;
}

class EngineTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    Cfg = Config{};
    if (GetParam() == "sqlite") {
      dir_ = tempVerzeichnis();
      ASSERT_FALSE(dir_.empty());
      Cfg.DBEngine = "sqlite";
      Cfg.DBName = dir_ + "/portal.db";
      auto r = ConnectDB();
      ASSERT_TRUE(r) << r.error().meldung;
      return;
    }
    PgUmgebung u;
    PG_UMGEBUNG_ODER_ENDE(u);
    auto angelegt = pgTestDBAnlegen(u);
    ASSERT_TRUE(angelegt) << angelegt.error().meldung;
    Cfg.DBEngine = "postgres";
    Cfg.DBHost = u.host;
    Cfg.DBPort = u.port;
    Cfg.DBUser = u.user;
    Cfg.DBPass = u.pass;
    Cfg.DBName = kPgTestDB;
    auto r = ConnectDB();
    ASSERT_TRUE(r) << r.error().meldung;
    // Every case starts on empty tables.
    roh("DROP TABLE IF EXISTS board, benutzer, einstellung, reset_token");
    auto t = initTables();
    ASSERT_TRUE(t) << t.error().meldung;
  }

  void TearDown() override {
    GlobalDB.reset();
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

 public:
  bool pg() const { return GetParam() != "sqlite"; }

  // Runs SQL written with '?' placeholders in either dialect; fails the test on error.
  Zeilen roh(std::string sql, std::vector<Param> params = {}) {
    auto r = GlobalDB->ausfuehren(dialekt(std::move(sql)), params);
    EXPECT_TRUE(r) << sql << ": " << (r ? "" : r.error().meldung);
    return r ? *r : Zeilen{};
  }
  Wert<Zeilen> rohErgebnis(std::string sql, std::vector<Param> params = {}) {
    return GlobalDB->ausfuehren(dialekt(std::move(sql)), params);
  }

  std::string dialekt(std::string sql) const {
    if (!pg()) return sql;
    std::string aus;
    int n = 0;
    for (char c : sql) {
      if (c == '?') aus += "$" + std::to_string(++n);
      else aus.push_back(c);
    }
    return aus;
  }

  std::string dir_;
};

inline std::string engineName(const ::testing::TestParamInfo<std::string>& info) {
  return info.param;
}

}  // namespace orvana::test
