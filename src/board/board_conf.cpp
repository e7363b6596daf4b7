// Board export and import: the user's own board as the file "orva-user.conf" in the
// board format, and the upload of such a file replacing the whole board.
#include <string>

#include "auth/sitzung.hpp"
#include "board/handler.hpp"
#include "core/antwort.hpp"
#include "core/upload.hpp"
#include "storage/datenbank.hpp"

namespace orvana {

namespace {
constexpr const char* NICHT_FREI = "nicht freigeschaltet – als Admin freischalten.";
// Board files are small; a larger upload is refused as a broken upload.
constexpr uint64_t MAX_DATEI = 4ull << 20;
// Room for the multipart part headers and a stray extra field next to the file.
constexpr uint64_t MAX_BODY = MAX_DATEI + (64ull << 10);
}  // namespace

void BoardExport(Request& req, Response& res) {
  if (!IstSudo(req)) {
    textFehler(res, 403, NICHT_FREI);
    return;
  }
  auto board = BoardLaden(BenutzerAktuell(req));
  if (!board) {
    textFehler(res, 500, "interner Fehler");
    return;
  }
  res.setHeader("Content-Type", "application/json; charset=utf-8");
  res.setHeader("Content-Disposition", "attachment; filename=\"orva-user.conf\"");
  res.status(200);
  res.schreibe(boardEingerueckt(*board));
}

void BoardImport(Request& req, Response& res) {
  if (!IstSudo(req)) {
    textFehler(res, 403, NICHT_FREI);
    return;
  }
  std::string benutzer = BenutzerAktuell(req);
  auto inhalt = importDateiLesen(req, res, MAX_DATEI, MAX_BODY);
  if (!inhalt) return;
  // The first JSON value of the file is the board; whatever follows it is ignored.
  auto board = boardImportLesen(*inhalt);
  if (!board) {
    textFehler(res, 400, "Ungültige Datei – ein JSON-Array von Kacheln wird erwartet.");
    return;
  }
  if (auto r = BoardSpeichern(benutzer, *board); !r) {
    textFehler(res, 500, "Speichern fehlgeschlagen");
    return;
  }
  renderGrid(res, benutzer);
}

}  // namespace orvana
