// Google Benchmark of the board's storage path: BoardLaden and BoardSpeichern of a
// 20-tile board on SQLite and PostgreSQL, and gruppiereKacheln over 200 tiles.
//
// PostgreSQL comes from scripts/with-postgres (PGTEST_HOST, PGTEST_PORT, PGTEST_USER,
// PGTEST_PASS, PGTEST_DB); without it the PostgreSQL cases report an error and are skipped.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "board/gruppen.hpp"
#include "board/kachel.hpp"
#include "core/config.hpp"
#include "storage/datenbank.hpp"
#include "storage/pool.hpp"

namespace orvana {
namespace {

// Tiles as people put them on a board: mixed groups, sizes, icons and logins.
std::vector<Kachel> kacheln(int n) {
  static const char* const groessen[] = {"klein", "mittel", "gross", "sehr-gross", "breit"};
  std::vector<Kachel> v;
  v.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    Kachel k;
    k.Label = "Dienst " + std::to_string(i + 1);
    k.URL = "https://dienst" + std::to_string(i + 1) + ".example.org/start?x=" + std::to_string(i);
    k.Gruppe = std::to_string(i % 7 + 1) + "." + std::to_string(i / 7 + 1);
    k.Groesse = groessen[i % 5];
    if (i % 2 == 0) k.Icon = "/static/Nextcloud-Logo.png";
    if (i % 5 == 0) k.Login = "https://sso.example.org/?ziel=" + std::to_string(i);
    v.push_back(std::move(k));
  }
  return v;
}

std::string sqliteOrdner;
std::string verbunden;  // engine GlobalDB is open on

// Connects GlobalDB to the engine unless it already is; false with a reason on failure.
bool verbinden(benchmark::State& state, const std::string& engine) {
  if (verbunden == engine) return true;
  GlobalDB.reset();
  verbunden.clear();
  Cfg = Config{};
  if (engine == "sqlite") {
    Cfg.DBEngine = "sqlite";
    Cfg.DBName = sqliteOrdner + "/bench.db";
  } else {
    const char* h = std::getenv("PGTEST_HOST");
    if (!h) {
      state.SkipWithError("no PostgreSQL server (run under scripts/with-postgres)");
      return false;
    }
    Cfg.DBEngine = "postgres";
    Cfg.DBHost = h;
    Cfg.DBPort = std::getenv("PGTEST_PORT");
    Cfg.DBUser = std::getenv("PGTEST_USER");
    Cfg.DBPass = std::getenv("PGTEST_PASS");
    Cfg.DBName = std::getenv("PGTEST_DB");
  }
  if (auto r = ConnectDB(); !r) {
    state.SkipWithError(("ConnectDB: " + r.error().meldung).c_str());
    return false;
  }
  verbunden = engine;
  return true;
}

void BM_BoardLaden(benchmark::State& state, const std::string& engine) {
  if (!verbinden(state, engine)) return;
  Board b{kacheln(20)};
  if (auto r = BoardSpeichern("bench-laden", b); !r) {
    state.SkipWithError(r.error().meldung.c_str());
    return;
  }
  for (auto _ : state) {
    auto g = BoardLaden("bench-laden");
    if (!g || g->kacheln.size() != 20) {
      state.SkipWithError(g ? "wrong number of tiles" : g.error().meldung.c_str());
      break;
    }
    benchmark::DoNotOptimize(g);
  }
}

void BM_BoardSpeichern(benchmark::State& state, const std::string& engine) {
  if (!verbinden(state, engine)) return;
  Board b{kacheln(20)};
  int i = 0;
  for (auto _ : state) {
    b.kacheln[0].Label = "Dienst " + std::to_string(++i);  // a real change each time
    if (auto r = BoardSpeichern("bench-speichern", b); !r) {
      state.SkipWithError(r.error().meldung.c_str());
      break;
    }
  }
}

void BM_gruppiereKacheln(benchmark::State& state) {
  auto v = kacheln(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto g = gruppiereKacheln(v);
    benchmark::DoNotOptimize(g.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

}  // namespace
}  // namespace orvana

int main(int argc, char** argv) {
  using namespace orvana;
  std::string muster = (std::filesystem::temp_directory_path() / "storage-bench.XXXXXX").string();
  if (!mkdtemp(muster.data())) return 1;
  sqliteOrdner = muster;

  for (const std::string engine : {"sqlite", "postgres"}) {
    benchmark::RegisterBenchmark(("BoardLaden/" + engine).c_str(), BM_BoardLaden, engine)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("BoardSpeichern/" + engine).c_str(), BM_BoardSpeichern, engine)
        ->Unit(benchmark::kMicrosecond);
  }
  benchmark::RegisterBenchmark("gruppiereKacheln", BM_gruppiereKacheln)
      ->Arg(200)
      ->Unit(benchmark::kMicrosecond);

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  GlobalDB.reset();
  std::filesystem::remove_all(muster);
  return 0;
}
