/*
 * Tests LadeConfig, which reads a JSON file into the global Cfg and returns an Ergebnis holding an
 * error message on failure. Each test starts from a fresh Config with DB_PASS and SMTP_PASS
 * removed from the environment, so neither earlier loads nor environment overrides leak between
 * tests. The parameter table covers key case, repeated keys, null and empty values, wrong JSON
 * types and broken files; the fixed tests cover defaults, environment overrides and a missing
 * file.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "core/config.hpp"

using namespace orvana;

namespace {

// fehlerTeil is a substring the error must contain; port, engine and modus are ignored when ok is
// false.
struct ConfigFall {
  const char* name;
  const char* json;
  bool ok;
  const char* port;
  const char* engine;
  const char* modus;
  const char* fehlerTeil;
};

class ConfigTest : public ::testing::TestWithParam<ConfigFall> {
 protected:
  void SetUp() override {
    Cfg = Config{};
    unsetenv("DB_PASS");
    unsetenv("SMTP_PASS");
    // One file per test binary, overwritten on each load.
    pfad = ::testing::TempDir() + "config_test.json";
  }
  Ergebnis laden(const std::string& inhalt) {
    // The temporary stream is flushed and closed at the end of this statement, before LadeConfig
    // opens the file.
    std::ofstream(pfad, std::ios::trunc) << inhalt;
    return LadeConfig(pfad);
  }
  std::string pfad;
};

TEST_P(ConfigTest, LiestWieBeschrieben) {
  const auto& f = GetParam();
  auto r = laden(f.json);
  // The error is only read when r holds one.
  ASSERT_EQ(r.has_value(), f.ok) << (r ? "" : r.error().meldung);
  if (!f.ok) {
    // Type mismatches name the JSON kind found, as in "cannot unmarshal number"; an empty
    // fehlerTeil matches any message.
    EXPECT_NE(r.error().meldung.find(f.fehlerTeil), std::string::npos) << r.error().meldung;
    return;
  }
  EXPECT_EQ(Cfg.Port, f.port);
  EXPECT_EQ(Cfg.DBEngine, f.engine);
  EXPECT_EQ(Cfg.AuthModus, f.modus);
}

// Among keys that differ only in case, the last one in the file sets the value in all three
// orderings; null, an empty string and a whole null document leave defaults, while other values
// are kept verbatim, leading blanks and case included.
INSTANTIATE_TEST_SUITE_P(
    Faelle, ConfigTest,
    ::testing::Values(
        ConfigFall{"leer", "{}", true, "8090", "sqlite", "lokal", ""},
        ConfigFall{"null", "null", true, "8090", "sqlite", "lokal", ""},
        ConfigFall{"grossschreibung", R"({"PORT":"1234"})", true, "1234", "sqlite", "lokal", ""},
        ConfigFall{"exaktGewinnt", R"({"port":"1","Port":"2"})", true, "2", "sqlite", "lokal", ""},
        ConfigFall{"exaktVorFall", R"({"Port":"2","port":"1"})", true, "1", "sqlite", "lokal", ""},
        ConfigFall{"spaeterGewinnt", R"({"port":"1","PORT":"2","port":"3"})", true, "3", "sqlite", "lokal", ""},
        ConfigFall{"leererWertDefault", R"({"dbEngine":""})", true, "8090", "sqlite", "lokal", ""},
        ConfigFall{"nullLaesstFeld", R"({"port":null})", true, "8090", "sqlite", "lokal", ""},
        ConfigFall{"blankBleibt", R"({"port":" 8090"})", true, " 8090", "sqlite", "lokal", ""},
        ConfigFall{"unbekannt", R"({"x":[1,{"y":2}],"authModus":"Lokal"})", true, "8090", "sqlite", "Lokal", ""},
        ConfigFall{"zahl", R"({"port":8090})", false, "", "", "", "cannot unmarshal number"},
        ConfigFall{"bool", R"({"dbEngine":true})", false, "", "", "", "cannot unmarshal bool"},
        ConfigFall{"objekt", R"({"dbName":{}})", false, "", "", "", "cannot unmarshal object"},
        ConfigFall{"array", R"([])", false, "", "", "", "cannot unmarshal array"},
        ConfigFall{"text", R"("x")", false, "", "", "", "cannot unmarshal string"},
        ConfigFall{"leereDatei", "", false, "", "", "", ""},
        ConfigFall{"kaputt", "{\"port\":", false, "", "", "", ""},
        ConfigFall{"nachlauf", "{} x", false, "", "", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConfigTest, DefaultsUndUmgebung) {
  // A set DB_PASS overrides the file, but an empty SMTP_PASS does not, so the file's value stays.
  setenv("DB_PASS", "aus-env", 1);
  setenv("SMTP_PASS", "", 1);
  ASSERT_TRUE(laden(R"({"dbPass":"aus-datei","smtpPass":"datei"})"));
  EXPECT_EQ(Cfg.DBPass, "aus-env");
  EXPECT_EQ(Cfg.SMTPPass, "datei");
  EXPECT_EQ(Cfg.DataPfad, "files");
  EXPECT_EQ(Cfg.AnkPfad, "ankuendigungen");
  EXPECT_EQ(Cfg.SMTPPort, "587");
  EXPECT_EQ(Cfg.AuthLogPfad, "/var/log/orvana/auth.log");
  EXPECT_EQ(Cfg.DBName, "");  // the SQLite default file name is applied when connecting
  EXPECT_EQ(Cfg.AdminStandardPasswort, "tulpenfeld");
  unsetenv("DB_PASS");
}

TEST_F(ConfigTest, FehlendeDatei) {
  auto r = LadeConfig(::testing::TempDir() + "gibt-es-nicht.json");
  ASSERT_FALSE(r);
  // The message for an absent file carries the system error text.
  EXPECT_NE(r.error().meldung.find("no such file or directory"), std::string::npos) << r.error().meldung;
}

}  // namespace
