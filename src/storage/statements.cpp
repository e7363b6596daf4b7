/*
 * Holds the SQL text of every data operation in namespace-level strings and two functions that
 * fill all 23 of them for one dialect, SQLite with ? placeholders or PostgreSQL with numbered $n
 * placeholders. The strings are empty until one of the functions has run, and a later call to the
 * other one overwrites every text. Both sets take their parameters in the same order, so code that
 * binds values by position works unchanged against either database.
 */
#include "storage/statements.hpp"

namespace orvana {

// Each of these is assigned by both functions below; a statement that only one of them set would
// be left empty or stale under the other dialect.
std::string qBoardLesen, qBoardLaden, qBoardSpeichern, qUserHolen, qUserSetzen, qUserLogin,
    qPasswortSetzen, qPwAendernHolen, qPwAendernSetzen, qBenutzerAktualisieren, qEmailHolen,
    qEmailSetzen, qUserExistiert, qUserUmbenennen, qBoardUmbenennen, qUserLoeschen,
    qBoardLoeschen, qEinstHolen, qEinstSetzen, qResetSetzen, qResetHolen, qResetLoeschen,
    qResetAlt;

void statementsSqlite() {
  qBoardLesen = "SELECT config FROM board WHERE benutzer = ?";
  // The conflict branch rewrites benutzer to its own value only so that RETURNING also yields a
  // row when the board already exists, because ON CONFLICT DO NOTHING returns no row for a
  // conflicting insert. Either way the caller gets exactly one config back.
  qBoardLaden =
      "INSERT INTO board (benutzer) VALUES (?)\n"
      "\t\t\tON CONFLICT (benutzer) DO UPDATE SET benutzer = excluded.benutzer RETURNING config";
  // One upsert covers both first save and later saves, and geaendert_am is stamped in both
  // branches.
  qBoardSpeichern =
      "INSERT INTO board (benutzer, config, geaendert_am) VALUES (?, ?, CURRENT_TIMESTAMP)\n"
      "\t\t\tON CONFLICT (benutzer) DO UPDATE SET config = excluded.config, geaendert_am = "
      "CURRENT_TIMESTAMP";
  qUserHolen = "SELECT passwort_hash, rolle FROM benutzer WHERE name = ?";
  qUserSetzen =
      "INSERT INTO benutzer (name, passwort_hash, rolle, email) VALUES (?, ?, ?, ?)\n"
      "\t\t\tON CONFLICT (name) DO UPDATE SET passwort_hash = excluded.passwort_hash, rolle = "
      "excluded.rolle, email = excluded.email";
  // The same login value is bound to both placeholders, so one input matches by name or by email.
  // If one account's email equals another account's name, two rows come back.
  qUserLogin = "SELECT name, passwort_hash, rolle FROM benutzer WHERE name = ? OR email = ?";
  qPasswortSetzen = "UPDATE benutzer SET passwort_hash = ? WHERE name = ?";
  qPwAendernHolen = "SELECT pw_aendern FROM benutzer WHERE name = ?";
  qPwAendernSetzen = "UPDATE benutzer SET pw_aendern = ? WHERE name = ?";
  qBenutzerAktualisieren = "UPDATE benutzer SET rolle = ?, email = ? WHERE name = ?";
  qEmailHolen = "SELECT email FROM benutzer WHERE name = ?";
  qEmailSetzen = "UPDATE benutzer SET email = ? WHERE name = ?";
  qUserExistiert = "SELECT 1 FROM benutzer WHERE name = ?";
  // Renaming the account and its board are separate statements, so board.benutzer keeps matching
  // only when a caller runs both.
  qUserUmbenennen = "UPDATE benutzer SET name = ? WHERE name = ?";
  qBoardUmbenennen = "UPDATE board SET benutzer = ? WHERE benutzer = ?";
  qUserLoeschen = "DELETE FROM benutzer WHERE name = ?";
  qBoardLoeschen = "DELETE FROM board WHERE benutzer = ?";
  qEinstHolen = "SELECT wert FROM einstellung WHERE schluessel = ?";
  qEinstSetzen =
      "INSERT INTO einstellung (schluessel, wert) VALUES (?, ?)\n"
      "\t\t\tON CONFLICT (schluessel) DO UPDATE SET wert = excluded.wert";
  qResetSetzen = "INSERT INTO reset_token (token, benutzer, ablauf) VALUES (?, ?, ?)";
  qResetHolen = "SELECT benutzer, ablauf FROM reset_token WHERE token = ?";
  qResetLoeschen = "DELETE FROM reset_token WHERE token = ?";
  // Removes every token whose ablauf lies below the bound value, compared in whatever form the
  // column stores it.
  qResetAlt = "DELETE FROM reset_token WHERE ablauf < ?";
}

// Same statements as the SQLite set, with $1, $2, … numbered in the order the ? appear there.
void statementsPostgres() {
  qBoardLesen = "SELECT config FROM board WHERE benutzer = $1";
  qBoardLaden =
      "INSERT INTO board (benutzer) VALUES ($1)\n"
      "\t\t\tON CONFLICT (benutzer) DO UPDATE SET benutzer = EXCLUDED.benutzer RETURNING config";
  // The $2::jsonb cast turns the text parameter into jsonb, and now() plays the part that
  // CURRENT_TIMESTAMP plays in SQLite.
  qBoardSpeichern =
      "INSERT INTO board (benutzer, config, geaendert_am) VALUES ($1, $2::jsonb, now())\n"
      "\t\t\tON CONFLICT (benutzer) DO UPDATE SET config = EXCLUDED.config, geaendert_am = now()";
  qUserHolen = "SELECT passwort_hash, rolle FROM benutzer WHERE name = $1";
  qUserSetzen =
      "INSERT INTO benutzer (name, passwort_hash, rolle, email) VALUES ($1, $2, $3, $4)\n"
      "\t\t\tON CONFLICT (name) DO UPDATE SET passwort_hash = EXCLUDED.passwort_hash, rolle = "
      "EXCLUDED.rolle, email = EXCLUDED.email";
  qUserLogin = "SELECT name, passwort_hash, rolle FROM benutzer WHERE name = $1 OR email = $2";
  qPasswortSetzen = "UPDATE benutzer SET passwort_hash = $1 WHERE name = $2";
  qPwAendernHolen = "SELECT pw_aendern FROM benutzer WHERE name = $1";
  qPwAendernSetzen = "UPDATE benutzer SET pw_aendern = $1 WHERE name = $2";
  qBenutzerAktualisieren = "UPDATE benutzer SET rolle = $1, email = $2 WHERE name = $3";
  qEmailHolen = "SELECT email FROM benutzer WHERE name = $1";
  qEmailSetzen = "UPDATE benutzer SET email = $1 WHERE name = $2";
  qUserExistiert = "SELECT 1 FROM benutzer WHERE name = $1";
  qUserUmbenennen = "UPDATE benutzer SET name = $1 WHERE name = $2";
  qBoardUmbenennen = "UPDATE board SET benutzer = $1 WHERE benutzer = $2";
  qUserLoeschen = "DELETE FROM benutzer WHERE name = $1";
  qBoardLoeschen = "DELETE FROM board WHERE benutzer = $1";
  qEinstHolen = "SELECT wert FROM einstellung WHERE schluessel = $1";
  qEinstSetzen =
      "INSERT INTO einstellung (schluessel, wert) VALUES ($1, $2)\n"
      "\t\t\tON CONFLICT (schluessel) DO UPDATE SET wert = EXCLUDED.wert";
  qResetSetzen = "INSERT INTO reset_token (token, benutzer, ablauf) VALUES ($1, $2, $3)";
  qResetHolen = "SELECT benutzer, ablauf FROM reset_token WHERE token = $1";
  qResetLoeschen = "DELETE FROM reset_token WHERE token = $1";
  qResetAlt = "DELETE FROM reset_token WHERE ablauf < $1";
}

}  // namespace orvana
