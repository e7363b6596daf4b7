#pragma once
// One engine connection behind a small interface, and the pool that shares them
// between request threads.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/fehler.hpp"

namespace orvana {

// A statement parameter: text or an integer.
using Param = std::variant<std::string_view, int64_t>;

// Result rows with every column as text (SQL NULL reads as "").
using Zeile = std::vector<std::string>;
using Zeilen = std::vector<Zeile>;

// One open connection of an engine. Used by one thread at a time.
class Datenbank {
 public:
  virtual ~Datenbank() = default;
  // Runs one statement and returns the rows it yields (none for most writes).
  virtual Wert<Zeilen> ausfuehren(std::string_view sql, const std::vector<Param>& params) = 0;
  // False once the connection is lost, so the pool drops it instead of reusing it. Asked
  // again before an idle connection is handed out: the server may have gone away (restart,
  // crash) while it lay in the pool, and no request should pay for that with an error.
  virtual bool brauchbar() = 0;
};

using Oeffner = std::function<Wert<std::unique_ptr<Datenbank>>()>;

// Connection pool safe for concurrent use. Connections are opened on demand up to
// maxOffen; a caller beyond that waits for a free one, so a burst of requests cannot
// exhaust the server's connection slots.
class DBPool {
 public:
  explicit DBPool(Oeffner oeffner, size_t maxOffen = 32);
  DBPool(const DBPool&) = delete;
  DBPool& operator=(const DBPool&) = delete;

  // A borrowed connection; goes back to the pool when destroyed.
  class Leihe {
   public:
    Leihe(DBPool* pool, std::unique_ptr<Datenbank> db) : pool_(pool), db_(std::move(db)) {}
    Leihe(Leihe&&) noexcept = default;
    Leihe& operator=(Leihe&&) = delete;
    ~Leihe();
    Datenbank& operator*() { return *db_; }
    Datenbank* operator->() { return db_.get(); }

   private:
    DBPool* pool_;
    std::unique_ptr<Datenbank> db_;
  };

  Wert<Leihe> holen();
  // Borrows a connection for one statement.
  Wert<Zeilen> ausfuehren(std::string_view sql, const std::vector<Param>& params = {});
  // Opens (or reuses) a connection and checks that it answers.
  Ergebnis ping();

 private:
  void zurueck(std::unique_ptr<Datenbank> db);

  Oeffner oeffner_;
  size_t maxOffen_;
  std::mutex mu_;
  std::condition_variable frei_;
  std::vector<std::unique_ptr<Datenbank>> ruhend_;
  size_t offen_ = 0;
};

// The process-wide database handle, set by ConnectDB before serving starts.
extern std::unique_ptr<DBPool> GlobalDB;

}  // namespace orvana
