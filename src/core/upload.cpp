#include "core/upload.hpp"

#include "core/antwort.hpp"

namespace orvana {

std::optional<std::string> importDateiLesen(Request& req, Response& res, uint64_t maxDatei, uint64_t maxBody) {
  // The form parser would take any other body as URL-encoded: demand multipart here.
  if (!req.istMultipart() || !req.formularLaden(maxDatei, maxBody)) {
    textFehler(res, 400, "Upload fehlerhaft");
    return std::nullopt;
  }
  const HochgeladeneDatei* datei = req.datei("datei");
  if (!datei) {
    textFehler(res, 400, "keine Datei");
    return std::nullopt;
  }
  auto inhalt = datei->groesse > maxDatei ? Wert<std::string>(fehler("zu groß")) : datei->inhalt();
  if (!inhalt) {
    textFehler(res, 400, "Upload fehlerhaft");
    return std::nullopt;
  }
  return std::move(*inhalt);
}

}  // namespace orvana
