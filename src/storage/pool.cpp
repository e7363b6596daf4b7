#include "storage/pool.hpp"

namespace orvana {

std::unique_ptr<DBPool> GlobalDB;

DBPool::DBPool(Oeffner oeffner, size_t maxOffen)
    : oeffner_(std::move(oeffner)), maxOffen_(maxOffen == 0 ? 1 : maxOffen) {}

DBPool::Leihe::~Leihe() {
  if (pool_ && db_) pool_->zurueck(std::move(db_));
}

Wert<DBPool::Leihe> DBPool::holen() {
  // Dead idle connections are closed after the lock is released (declared before it).
  std::vector<std::unique_ptr<Datenbank>> tot;
  {
    std::unique_lock lock(mu_);
    frei_.wait(lock, [&] { return !ruhend_.empty() || offen_ < maxOffen_; });
    while (!ruhend_.empty()) {
      auto db = std::move(ruhend_.back());
      ruhend_.pop_back();
      if (db->brauchbar()) return Leihe(this, std::move(db));
      tot.push_back(std::move(db));
      --offen_;
    }
    // Each dead connection freed a slot: one is ours, the rest may serve waiting callers.
    if (tot.size() > 1) frei_.notify_all();
    ++offen_;  // reserve the slot; the connection is opened outside the lock
  }
  auto db = oeffner_();
  if (!db) {
    std::lock_guard lock(mu_);
    --offen_;
    frei_.notify_one();
    return std::unexpected(db.error());
  }
  return Leihe(this, std::move(*db));
}

void DBPool::zurueck(std::unique_ptr<Datenbank> db) {
  std::lock_guard lock(mu_);
  if (db->brauchbar()) {
    ruhend_.push_back(std::move(db));
  } else {
    --offen_;  // a lost connection is closed; the next caller opens a fresh one
  }
  frei_.notify_one();
}

Wert<Zeilen> DBPool::ausfuehren(std::string_view sql, const std::vector<Param>& params) {
  auto leihe = holen();
  if (!leihe) return std::unexpected(leihe.error());
  return (*leihe)->ausfuehren(sql, params);
}

Ergebnis DBPool::ping() {
  auto r = ausfuehren("SELECT 1");
  if (!r) return std::unexpected(r.error());
  return {};
}

}  // namespace orvana
