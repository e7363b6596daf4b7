#include "storage/schema.hpp"

#include "core/config.hpp"
#include "core/text.hpp"
#include "storage/datenbank.hpp"
#include "storage/pool.hpp"
#include "storage/postgres.hpp"
#include "storage/sqlite.hpp"
#include "storage/statements.hpp"

namespace orvana {
namespace {

constexpr const char* kTabellenSqlite[] = {
    R"(CREATE TABLE IF NOT EXISTS board (
    benutzer     TEXT PRIMARY KEY,
    config       TEXT NOT NULL DEFAULT '[]',
    geaendert_am TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
))",
    R"(CREATE TABLE IF NOT EXISTS benutzer (
    name          TEXT PRIMARY KEY,
    passwort_hash TEXT NOT NULL,
    rolle         TEXT NOT NULL DEFAULT 'user',
    email         TEXT NOT NULL DEFAULT '',
    pw_aendern    INTEGER NOT NULL DEFAULT 0,
    erstellt_am   TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
))",
    R"(CREATE TABLE IF NOT EXISTS einstellung (
    schluessel TEXT PRIMARY KEY,
    wert       TEXT NOT NULL DEFAULT ''
))",
    R"(CREATE TABLE IF NOT EXISTS reset_token (
    token    TEXT PRIMARY KEY,
    benutzer TEXT NOT NULL,
    ablauf   INTEGER NOT NULL
))",
};

constexpr const char* kTabellenPostgres[] = {
    R"(CREATE TABLE IF NOT EXISTS board (
    benutzer     text PRIMARY KEY,
    config       jsonb NOT NULL DEFAULT '[]',
    geaendert_am timestamptz NOT NULL DEFAULT now()
))",
    R"(CREATE TABLE IF NOT EXISTS benutzer (
    name          text PRIMARY KEY,
    passwort_hash text NOT NULL,
    rolle         text NOT NULL DEFAULT 'user',
    email         text NOT NULL DEFAULT '',
    pw_aendern    integer NOT NULL DEFAULT 0,
    erstellt_am   timestamptz NOT NULL DEFAULT now()
))",
    R"(CREATE TABLE IF NOT EXISTS einstellung (
    schluessel text PRIMARY KEY,
    wert       text NOT NULL DEFAULT ''
))",
    R"(CREATE TABLE IF NOT EXISTS reset_token (
    token    text PRIMARY KEY,
    benutzer text NOT NULL,
    ablauf   bigint NOT NULL
))",
};

constexpr const char* kMigrationenSqlite[] = {
    "ALTER TABLE benutzer ADD COLUMN email TEXT NOT NULL DEFAULT ''",
    "ALTER TABLE benutzer ADD COLUMN pw_aendern INTEGER NOT NULL DEFAULT 0",
};

constexpr const char* kMigrationenPostgres[] = {
    "ALTER TABLE benutzer ADD COLUMN IF NOT EXISTS email text NOT NULL DEFAULT ''",
    "ALTER TABLE benutzer ADD COLUMN IF NOT EXISTS pw_aendern integer NOT NULL DEFAULT 0",
};

}  // namespace

Ergebnis initTables() {
  bool sqlite = Cfg.DBEngine == "sqlite";
  const auto& tabellen = sqlite ? kTabellenSqlite : kTabellenPostgres;
  const auto& migrationen = sqlite ? kMigrationenSqlite : kMigrationenPostgres;
  for (const char* sql : tabellen) {
    auto r = GlobalDB->ausfuehren(sql);
    if (!r) return std::unexpected(r.error());
  }
  // On SQLite these fail when the column is already there, which is the normal case.
  for (const char* sql : migrationen) (void)GlobalDB->ausfuehren(sql);
  return {};
}

Ergebnis ConnectDB() {
  Oeffner oeffner;
  const std::string& engine = Cfg.DBEngine;
  if (engine == "sqlite") {
    statementsSqlite();
    std::string pfad = Cfg.DBName.empty() ? "orvana.db" : Cfg.DBName;
    oeffner = [pfad] { return sqliteOeffnen(pfad); };
  } else if (engine == "postgres" || engine == "postgresql") {
    std::string uri = postgresURI(Cfg.DBUser, Cfg.DBPass, Cfg.DBHost, Cfg.DBPort, Cfg.DBName);
    statementsPostgres();
    oeffner = [uri] { return postgresOeffnen(uri); };
  } else {
    return fehler("unbekannte dbEngine " + goQuote(engine) + " (erlaubt: sqlite|postgres)");
  }
  auto pool = std::make_unique<DBPool>(std::move(oeffner));
  if (auto ping = pool->ping(); !ping) return ping;
  GlobalDB = std::move(pool);
  return initTables();
}

}  // namespace orvana
