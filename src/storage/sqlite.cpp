#include "storage/sqlite.hpp"

#include <sqlite3.h>

#include <map>
#include <string>

namespace orvana {
namespace {

constexpr int kBusyTimeoutMs = 5000;
// Statements kept prepared per connection; SQL beyond that (ad hoc) is prepared each time.
constexpr size_t kMaxVorbereitet = 64;

struct StmtFrei {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Stmt = std::unique_ptr<sqlite3_stmt, StmtFrei>;

struct DbFrei {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Handle = std::unique_ptr<sqlite3, DbFrei>;

class SqliteDatenbank final : public Datenbank {
 public:
  explicit SqliteDatenbank(Handle db) : db_(std::move(db)) {}

  Wert<Zeilen> ausfuehren(std::string_view sql, const std::vector<Param>& params) override {
    // The portal runs the same few statements over and over: each connection keeps them
    // prepared, as parsing one took longer than running it (the board page does two).
    Stmt einmalig;
    sqlite3_stmt* stmt = nullptr;
    if (auto it = vorbereitet_.find(sql); it != vorbereitet_.end()) {
      stmt = it->second.get();
    } else {
      const bool behalten = vorbereitet_.size() < kMaxVorbereitet;
      sqlite3_stmt* roh = nullptr;
      const char* rest = nullptr;
      if (sqlite3_prepare_v3(db_.get(), sql.data(), static_cast<int>(sql.size()),
                             behalten ? SQLITE_PREPARE_PERSISTENT : 0, &roh, &rest) != SQLITE_OK) {
        return fehlerText();
      }
      if (!roh) return Zeilen{};  // only white space or a comment
      stmt = roh;
      if (behalten) {
        vorbereitet_.emplace(std::string(sql), Stmt(roh));
      } else {
        einmalig.reset(roh);
      }
    }
    // Reset on every way out: a statement left stepping would hold its read transaction.
    struct Zuruecksetzen {
      sqlite3_stmt* s;
      ~Zuruecksetzen() {
        sqlite3_reset(s);
        sqlite3_clear_bindings(s);
      }
    } zuruecksetzen{stmt};
    for (size_t i = 0; i < params.size(); ++i) {
      int idx = static_cast<int>(i) + 1;
      int rc;
      if (auto* t = std::get_if<std::string_view>(&params[i])) {
        rc = sqlite3_bind_text64(stmt, idx, t->data(), t->size(), SQLITE_TRANSIENT,
                                 SQLITE_UTF8);
      } else {
        rc = sqlite3_bind_int64(stmt, idx, std::get<int64_t>(params[i]));
      }
      if (rc != SQLITE_OK) return fehlerText();
    }
    Zeilen zeilen;
    for (;;) {
      int rc = sqlite3_step(stmt);
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) return fehlerText();
      int n = sqlite3_column_count(stmt);
      Zeile z;
      z.reserve(static_cast<size_t>(n));
      for (int c = 0; c < n; ++c) {
        const auto* text = sqlite3_column_text(stmt, c);
        int len = sqlite3_column_bytes(stmt, c);
        z.emplace_back(text ? std::string(reinterpret_cast<const char*>(text),
                                          static_cast<size_t>(len))
                            : std::string());
      }
      zeilen.push_back(std::move(z));
    }
    return zeilen;
  }

  // A connection left inside a transaction must not serve the next caller. Nor must one
  // that SQLite opened read-only because the file could not be opened for writing at that
  // moment: it would refuse every write for good, long after the file is writable again.
  bool brauchbar() override {
    return sqlite3_get_autocommit(db_.get()) != 0 && sqlite3_db_readonly(db_.get(), "main") != 1;
  }

 private:
  std::unexpected<Fehler> fehlerText() const { return fehler(sqlite3_errmsg(db_.get())); }

  Handle db_;
  // Declared after db_, so the statements are finalized before the connection closes.
  std::map<std::string, Stmt, std::less<>> vorbereitet_;
};

}  // namespace

Wert<std::unique_ptr<Datenbank>> sqliteOeffnen(const std::string& pfad) {
  sqlite3* roh = nullptr;
  int rc = sqlite3_open_v2(pfad.c_str(), &roh,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  Handle db(roh);
  if (rc != SQLITE_OK) {
    return fehler(db ? sqlite3_errmsg(db.get()) : sqlite3_errstr(rc));
  }
  sqlite3_extended_result_codes(db.get(), 0);
  sqlite3_busy_timeout(db.get(), kBusyTimeoutMs);
  auto verbindung = std::make_unique<SqliteDatenbank>(std::move(db));
  // Also proves the file is a database: a foreign file fails here.
  auto wal = verbindung->ausfuehren("PRAGMA journal_mode=WAL", {});
  if (!wal) return std::unexpected(wal.error());
  return std::unique_ptr<Datenbank>(std::move(verbindung));
}

}  // namespace orvana
