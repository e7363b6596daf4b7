#pragma once
// The data operations: the only way the portal reads or writes persistent data.
//
// Every operation uses the process-wide pool GlobalDB opened by ConnectDB and may be
// called from many threads at once. Lookups report a missing row as a plain result
// (found flag, false, empty text); writes hand the engine's error back unchanged.
// An update or delete that matches no row is a success.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "board/kachel.hpp"
#include "core/fehler.hpp"

namespace orvana {

// Opens GlobalDB for Cfg.DBEngine ("sqlite", "postgres" or "postgresql"), chooses the
// statement dialect and creates or migrates the tables. Called once at start.
Ergebnis ConnectDB();

// One row of the user list.
struct BenutzerInfo {
  std::string Name;
  std::string Rolle;
  std::string Email;
  bool PwAendern = false;
};

// An account found by BenutzerHolen or BenutzerFuerLogin. When gefunden is false all
// texts are empty. BenutzerHolen fills name with the name asked for; BenutzerFuerLogin
// with the stored account name (also when the identifier was an e-mail address).
struct KontoTreffer {
  std::string name;
  std::string hash;
  std::string rolle;
  bool gefunden = false;
};

// A stored password-reset token; benutzer empty and ablauf 0 when not found.
struct ResetTreffer {
  std::string benutzer;
  int64_t ablauf = 0;  // Unix seconds
  bool gefunden = false;
};

// Boards. Loading creates an empty board row when the name has none. A stored "null"
// reads as an empty board with istNull set; an empty stored text as an empty board.
Wert<Board> BoardLaden(std::string_view benutzer);
// Replaces the whole board (compact JSON; istNull writes "null").
Ergebnis BoardSpeichern(std::string_view benutzer, const Board& kacheln);

// Accounts.
Wert<KontoTreffer> BenutzerHolen(std::string_view name);
Ergebnis BenutzerSetzen(std::string_view name, std::string_view hash, std::string_view rolle,
                        std::string_view email);
// kennung is a name or an e-mail address; the empty kennung finds nothing.
Wert<KontoTreffer> BenutzerFuerLogin(std::string_view kennung);
Ergebnis PasswortSetzen(std::string_view name, std::string_view hash);
bool PwAendernHolen(std::string_view name);  // false for no row and on failure
Ergebnis PwAendernSetzen(std::string_view name, bool muss);
Ergebnis BenutzerAktualisieren(std::string_view name, std::string_view rolle,
                               std::string_view email);
std::string EmailHolen(std::string_view name);  // "" for no row and on failure
Ergebnis EmailSetzen(std::string_view name, std::string_view email);
bool BenutzerExistiert(std::string_view name);  // false for no row and on failure
// Renames the account and its board in one transaction; nothing changes on failure.
Ergebnis BenutzerUmbenennen(std::string_view alt, std::string_view neu);
Wert<std::vector<BenutzerInfo>> BenutzerListe();  // ordered by name as the engine sorts
// Deletes the account row, then its board row (two statements; reset tokens stay).
Ergebnis BenutzerLoeschen(std::string_view name);

// Password-reset tokens.
Ergebnis ResetSetzen(std::string_view token, std::string_view benutzer, int64_t ablauf);
ResetTreffer ResetHolen(std::string_view token);  // not found on failure
void ResetLoeschen(std::string_view token);       // failures ignored
void ResetAufraeumen(int64_t jetzt);              // removes ablauf < jetzt; failures ignored

// Settings.
std::string EinstellungHolen(std::string_view schluessel);  // "" for no row and on failure
Ergebnis EinstellungSetzen(std::string_view schluessel, std::string_view wert);

}  // namespace orvana
