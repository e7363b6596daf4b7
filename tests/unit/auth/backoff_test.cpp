/*
 * Checks the login backoff. sperrDauer maps a failure count to a lock period, and restSekunden
 * turns a remaining span into whole seconds. The process-wide backoffs table is guarded by authMu
 * and records failures per client key. backoffFehler adds a failure and returns the new count,
 * backoffPruefen reports the lock state without creating entries, and backoffReset forgets a key.
 * Because the table is shared by all tests, each test resets its keys before and after use.
 */
#include "auth/backoff.hpp"

#include <gtest/gtest.h>

#include <mutex>

using namespace orvana;
using std::chrono::seconds;

TEST(Backoff, LockPeriodDoublesFromFifteenSecondsUpToAnHour) {
  // Indexed by the count before the failure; the table of lock periods by new count.
  const int64_t erwartet[] = {15, 30, 60, 120, 240, 480, 960, 1920, 3600, 3600, 3600, 3600, 3600, 3600, 3600};
  // The period starts at 15 s and doubles per earlier failure, up to a 3600 s cap. For example,
  // alt=3 gives 15·2³ = 120 s. At alt=8 the doubled value 15·256 = 3840 exceeds 3600, so it is
  // capped.
  for (int alt = 0; alt < 15; ++alt) EXPECT_EQ(sperrDauer(alt), seconds(erwartet[alt])) << "alt=" << alt;
  EXPECT_EQ(sperrDauer(1000000), seconds(3600));
}

TEST(Backoff, RemainingSecondsAreTruncatedPlusOne) {
  auto t0 = Uhr::now();
  // The result is the whole seconds left plus one, so it is never 0 while time remains. For
  // example, 14.2 s gives 14+1 = 15, and exactly 15 s gives 15+1 = 16.
  EXPECT_EQ(restSekunden(t0, t0 + std::chrono::milliseconds(14200)), 15);
  EXPECT_EQ(restSekunden(t0, t0 + seconds(15)), 16);
  EXPECT_EQ(restSekunden(t0, t0 + std::chrono::milliseconds(14999)), 15);
  EXPECT_EQ(restSekunden(t0, t0 + std::chrono::milliseconds(1)), 1);
}

TEST(Backoff, TableCountsLocksAndForgetsOnlyOnReset) {
  const std::string k = "198.51.100.7";
  backoffReset(k);
  EXPECT_FALSE(backoffPruefen(k).gesperrt);
  {
    std::lock_guard lock(authMu);
    EXPECT_EQ(backoffs.count(k), 0u) << "a check must not create an entry";
  }

  EXPECT_EQ(backoffFehler(k), 1);
  auto s = backoffPruefen(k);
  EXPECT_TRUE(s.gesperrt);
  EXPECT_EQ(s.restSekunden, 15);

  for (int n = 2; n <= 9; ++n) EXPECT_EQ(backoffFehler(k), n);
  s = backoffPruefen(k);
  EXPECT_TRUE(s.gesperrt);
  EXPECT_GT(s.restSekunden, 3500);
  EXPECT_LE(s.restSekunden, 3600);

  // Once the lock has run out the count stays; the next failure locks for an hour again.
  {
    std::lock_guard lock(authMu);
    // Moving sperreBis into the past under authMu makes the lock elapse without waiting, while the
    // stored count of 9 stays.
    backoffs[k].sperreBis = Uhr::now() - seconds(1);
  }
  EXPECT_FALSE(backoffPruefen(k).gesperrt);
  EXPECT_EQ(backoffPruefen(k).restSekunden, 0);
  // The count goes from 9 to 10, and sperrDauer(9) is already the 3600 s cap, which the next check
  // relies on.
  EXPECT_EQ(backoffFehler(k), 10);
  EXPECT_GT(backoffPruefen(k).restSekunden, 3500);

  backoffReset(k);
  EXPECT_FALSE(backoffPruefen(k).gesperrt);
  EXPECT_EQ(backoffFehler(k), 1) << "a success starts a new run";
  backoffReset(k);
}

TEST(Backoff, KeysAreIndependent) {
  backoffReset("a");
  backoffReset("b");
  backoffFehler("a");
  EXPECT_TRUE(backoffPruefen("a").gesperrt);
  EXPECT_FALSE(backoffPruefen("b").gesperrt);
  backoffReset("a");
}
