#pragma once
// The statement texts of the data operations, one set per SQL dialect. ConnectDB
// fills them once before serving; afterwards they are only read.
#include <string>

namespace orvana {

extern std::string qBoardLesen, qBoardLaden, qBoardSpeichern, qUserHolen, qUserSetzen,
    qUserLogin, qPasswortSetzen, qPwAendernHolen, qPwAendernSetzen, qBenutzerAktualisieren,
    qEmailHolen, qEmailSetzen, qUserExistiert, qUserUmbenennen, qBoardUmbenennen, qUserLoeschen,
    qBoardLoeschen, qEinstHolen, qEinstSetzen, qResetSetzen, qResetHolen, qResetLoeschen,
    qResetAlt;

// The user list has no parameter, so both dialects share it.
inline constexpr const char* qBenutzerListe =
    "SELECT name, rolle, email, pw_aendern FROM benutzer ORDER BY name";

void statementsSqlite();
void statementsPostgres();

}  // namespace orvana
