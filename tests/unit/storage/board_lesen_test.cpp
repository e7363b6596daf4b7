// Loading a stored board is a read: it neither waits for nor fails on a writer that holds
// the lock (SQLite's write lock, PostgreSQL's row lock), as every page view loads a board.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "storage/sqlite.hpp"
#include "testdb.hpp"

namespace orvana::test {
namespace {

using BoardLesen = EngineTest;

TEST_P(BoardLesen, GespeichertesBoardLaedtNebenOffenerSchreibtransaktion) {
  Board b;
  b.kacheln.push_back(Kachel{.Label = "Wiki", .URL = "/wiki"});
  ASSERT_TRUE(BoardSpeichern("anna", b));

  // A second connection opens a write transaction on anna's row and keeps it open.
  auto andere = pg() ? postgresOeffnen(postgresURI(Cfg.DBUser, Cfg.DBPass, Cfg.DBHost,
                                                   Cfg.DBPort, Cfg.DBName))
                     : sqliteOeffnen(Cfg.DBName);
  ASSERT_TRUE(andere) << andere.error().meldung;
  auto& db = **andere;
  ASSERT_TRUE(db.ausfuehren(pg() ? "BEGIN" : "BEGIN IMMEDIATE", {}));
  ASSERT_TRUE(db.ausfuehren(dialekt("UPDATE board SET config = config WHERE benutzer = ?"),
                            {std::string_view("anna")}));

  // A load that waited for the writer would never return while the writer waits for it:
  // after a generous while the watchdog ends the transaction and records that it had to.
  std::mutex mu;
  std::condition_variable cv;
  bool fertig = false, eingegriffen = false;
  std::thread wache([&] {
    std::unique_lock lock(mu);
    if (!cv.wait_for(lock, std::chrono::seconds(10), [&] { return fertig; })) {
      eingegriffen = true;
      (void)db.ausfuehren("ROLLBACK", {});
    }
  });
  auto geladen = BoardLaden("anna");
  {
    std::lock_guard lock(mu);
    fertig = true;
  }
  cv.notify_one();
  wache.join();

  ASSERT_TRUE(geladen) << geladen.error().meldung;
  EXPECT_FALSE(eingegriffen) << "the load waited for the open write transaction";
  ASSERT_EQ(geladen->kacheln.size(), 1u);
  EXPECT_EQ(geladen->kacheln[0].Label, "Wiki");
  if (!eingegriffen) ASSERT_TRUE(db.ausfuehren("ROLLBACK", {}));
}

INSTANTIATE_TEST_SUITE_P(Engines, BoardLesen, ::testing::Values("sqlite", "postgres"),
                         engineName);

}  // namespace
}  // namespace orvana::test
