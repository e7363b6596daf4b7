// The data operations over GlobalDB; statement texts come from statements.cpp.
#include <charconv>

#include "storage/datenbank.hpp"
#include "storage/pool.hpp"
#include "storage/statements.hpp"

namespace orvana {
namespace {

constexpr const char* kNichtVerbunden = "datenbank nicht verbunden";

Wert<Zeilen> abfragen(const std::string& sql, const std::vector<Param>& params) {
  // Before ConnectDB (a unit test, a wrong start order) answer with an error, not a crash.
  if (!GlobalDB) return fehler(kNichtVerbunden);
  return GlobalDB->ausfuehren(sql, params);
}

Ergebnis ausfuehren(const std::string& sql, const std::vector<Param>& params) {
  auto r = abfragen(sql, params);
  if (!r) return std::unexpected(r.error());
  return {};
}

// The engines hand integers back as decimal text.
Wert<int64_t> ganzzahl(const std::string& text) {
  int64_t n = 0;
  auto [ende, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || ende != text.data() + text.size()) {
    return fehler("keine ganze Zahl in der Spalte: " + text);
  }
  return n;
}

// A text lookup that answers "" for no row and for any failure.
std::string textOderLeer(const std::string& sql, std::string_view schluessel) {
  auto r = abfragen(sql, {schluessel});
  if (!r || r->empty() || r->front().empty()) return "";
  return r->front()[0];
}

}  // namespace

Wert<Board> BoardLaden(std::string_view benutzer) {
  // Every page view loads the board: read first, and write (create the row) only when
  // there is none, so page views neither queue for the engine's write lock nor sync.
  auto r = abfragen(qBoardLesen, {benutzer});
  if (!r) return std::unexpected(r.error());
  if (r->empty()) {
    r = abfragen(qBoardLaden, {benutzer});
    if (!r) return std::unexpected(r.error());
  }
  if (r->empty() || r->front().empty()) return fehler("board laden: keine Zeile zurückgegeben");
  const std::string& config = r->front()[0];
  if (config.empty()) return Board{};
  return boardLesen(config);
}

Ergebnis BoardSpeichern(std::string_view benutzer, const Board& kacheln) {
  std::string json = boardKompakt(kacheln);
  return ausfuehren(qBoardSpeichern, {benutzer, std::string_view(json)});
}

Wert<KontoTreffer> BenutzerHolen(std::string_view name) {
  auto r = abfragen(qUserHolen, {name});
  if (!r) return std::unexpected(r.error());
  if (r->empty()) return KontoTreffer{};
  const Zeile& z = r->front();
  return KontoTreffer{std::string(name), z.at(0), z.at(1), true};
}

Ergebnis BenutzerSetzen(std::string_view name, std::string_view hash, std::string_view rolle,
                        std::string_view email) {
  return ausfuehren(qUserSetzen, {name, hash, rolle, email});
}

Wert<KontoTreffer> BenutzerFuerLogin(std::string_view kennung) {
  if (kennung.empty()) return KontoTreffer{};
  auto r = abfragen(qUserLogin, {kennung, kennung});
  if (!r) return std::unexpected(r.error());
  if (r->empty()) return KontoTreffer{};
  const Zeile& z = r->front();
  return KontoTreffer{z.at(0), z.at(1), z.at(2), true};
}

Ergebnis PasswortSetzen(std::string_view name, std::string_view hash) {
  return ausfuehren(qPasswortSetzen, {hash, name});
}

bool PwAendernHolen(std::string_view name) {
  auto r = abfragen(qPwAendernHolen, {name});
  if (!r || r->empty() || r->front().empty()) return false;
  auto n = ganzzahl(r->front()[0]);
  return n && *n != 0;
}

Ergebnis PwAendernSetzen(std::string_view name, bool muss) {
  return ausfuehren(qPwAendernSetzen, {int64_t{muss ? 1 : 0}, name});
}

Ergebnis BenutzerAktualisieren(std::string_view name, std::string_view rolle,
                               std::string_view email) {
  return ausfuehren(qBenutzerAktualisieren, {rolle, email, name});
}

std::string EmailHolen(std::string_view name) { return textOderLeer(qEmailHolen, name); }

Ergebnis EmailSetzen(std::string_view name, std::string_view email) {
  return ausfuehren(qEmailSetzen, {email, name});
}

bool BenutzerExistiert(std::string_view name) {
  auto r = abfragen(qUserExistiert, {name});
  return r && !r->empty();
}

Ergebnis BenutzerUmbenennen(std::string_view alt, std::string_view neu) {
  if (!GlobalDB) return fehler(kNichtVerbunden);
  auto leihe = GlobalDB->holen();
  if (!leihe) return std::unexpected(leihe.error());
  Datenbank& db = **leihe;
  if (auto b = db.ausfuehren("BEGIN", {}); !b) return std::unexpected(b.error());
  auto zurueckrollen = [&](const Fehler& f) -> Ergebnis {
    // The statement's error is what the caller needs; a failing rollback leaves the
    // connection inside the transaction, and the pool then closes it.
    (void)db.ausfuehren("ROLLBACK", {});
    return std::unexpected(f);
  };
  if (auto r = db.ausfuehren(qUserUmbenennen, {neu, alt}); !r) return zurueckrollen(r.error());
  if (auto r = db.ausfuehren(qBoardUmbenennen, {neu, alt}); !r) return zurueckrollen(r.error());
  if (auto c = db.ausfuehren("COMMIT", {}); !c) return zurueckrollen(c.error());
  return {};
}

Wert<std::vector<BenutzerInfo>> BenutzerListe() {
  auto r = abfragen(qBenutzerListe, {});
  if (!r) return std::unexpected(r.error());
  std::vector<BenutzerInfo> liste;
  liste.reserve(r->size());
  for (const Zeile& z : *r) {
    auto pw = ganzzahl(z.at(3));
    if (!pw) return std::unexpected(pw.error());
    liste.push_back(BenutzerInfo{z.at(0), z.at(1), z.at(2), *pw != 0});
  }
  return liste;
}

Ergebnis BenutzerLoeschen(std::string_view name) {
  if (auto r = ausfuehren(qUserLoeschen, {name}); !r) return r;
  return ausfuehren(qBoardLoeschen, {name});
}

Ergebnis ResetSetzen(std::string_view token, std::string_view benutzer, int64_t ablauf) {
  return ausfuehren(qResetSetzen, {token, benutzer, ablauf});
}

ResetTreffer ResetHolen(std::string_view token) {
  auto r = abfragen(qResetHolen, {token});
  if (!r || r->empty() || r->front().size() < 2) return {};
  auto ablauf = ganzzahl(r->front()[1]);
  if (!ablauf) return {};
  return ResetTreffer{r->front()[0], *ablauf, true};
}

void ResetLoeschen(std::string_view token) { (void)ausfuehren(qResetLoeschen, {token}); }

void ResetAufraeumen(int64_t jetzt) { (void)ausfuehren(qResetAlt, {jetzt}); }

std::string EinstellungHolen(std::string_view schluessel) {
  return textOderLeer(qEinstHolen, schluessel);
}

Ergebnis EinstellungSetzen(std::string_view schluessel, std::string_view wert) {
  return ausfuehren(qEinstSetzen, {schluessel, wert});
}

}  // namespace orvana
