// SQLite connections keep their statements prepared: a kept statement must behave like a
// fresh one after an error, and must not hold a read transaction once it has answered.
#include <gtest/gtest.h>

#include <filesystem>

#include "storage/sqlite.hpp"
#include "testdb.hpp"

namespace orvana::test {
namespace {

class Vorbereitet : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tempVerzeichnis();
    ASSERT_FALSE(dir_.empty());
    auto a = sqliteOeffnen(dir_ + "/v.db");
    ASSERT_TRUE(a) << a.error().meldung;
    db_ = std::move(*a);
    ASSERT_TRUE(db_->ausfuehren("CREATE TABLE t (k TEXT PRIMARY KEY, v INTEGER)", {}));
  }
  void TearDown() override {
    db_.reset();
    std::filesystem::remove_all(dir_);
  }
  std::string dir_;
  std::unique_ptr<Datenbank> db_;
};

TEST_F(Vorbereitet, NachFehlerWieFrisch) {
  const std::string einfuegen = "INSERT INTO t (k, v) VALUES (?, ?)";
  ASSERT_TRUE(db_->ausfuehren(einfuegen, {std::string_view("a"), int64_t{1}}));
  auto doppelt = db_->ausfuehren(einfuegen, {std::string_view("a"), int64_t{2}});
  ASSERT_FALSE(doppelt);
  EXPECT_NE(doppelt.error().meldung.find("UNIQUE"), std::string::npos) << doppelt.error().meldung;
  ASSERT_TRUE(db_->ausfuehren(einfuegen, {std::string_view("b"), int64_t{3}}));
  // A parameter left out is NULL again, not the value bound by the call before.
  ASSERT_TRUE(db_->ausfuehren(einfuegen, {std::string_view("c")}));

  auto z = db_->ausfuehren("SELECT k, v FROM t ORDER BY k", {});
  ASSERT_TRUE(z);
  ASSERT_EQ(z->size(), 3u);
  EXPECT_EQ((*z)[0], (Zeile{"a", "1"}));
  EXPECT_EQ((*z)[1], (Zeile{"b", "3"}));
  EXPECT_EQ((*z)[2], (Zeile{"c", ""}));
  EXPECT_TRUE(db_->brauchbar());
}

TEST_F(Vorbereitet, AbfrageHaeltKeineLesetransaktion) {
  ASSERT_TRUE(db_->ausfuehren("INSERT INTO t (k, v) VALUES ('a', 1), ('b', 2)", {}));
  // Two rows, one of them read: the statement stopped before its end.
  auto z = db_->ausfuehren("SELECT v FROM t WHERE k = ?", {std::string_view("a")});
  ASSERT_TRUE(z);
  ASSERT_EQ(z->size(), 1u);

  // Another connection writes and then folds the whole log back into the file, which
  // SQLite refuses (busy) while any reader still holds an older snapshot.
  auto andere = sqliteOeffnen(dir_ + "/v.db");
  ASSERT_TRUE(andere);
  ASSERT_TRUE((*andere)->ausfuehren("UPDATE t SET v = 5 WHERE k = 'a'", {}));
  auto cp = (*andere)->ausfuehren("PRAGMA wal_checkpoint(TRUNCATE)", {});
  ASSERT_TRUE(cp) << cp.error().meldung;
  ASSERT_EQ(cp->size(), 1u);
  EXPECT_EQ((*cp)[0][0], "0") << "a reader still holds a snapshot";

  // And the kept statement sees the new value.
  z = db_->ausfuehren("SELECT v FROM t WHERE k = ?", {std::string_view("a")});
  ASSERT_TRUE(z);
  EXPECT_EQ((*z)[0][0], "5");
}

}  // namespace
}  // namespace orvana::test
