#pragma once
// The one uploaded file of an import form (board file, user CSV).
#include <optional>
#include <string>

#include "core/http.hpp"

namespace orvana {

// Reads the file part "datei" of a multipart body: the file may hold maxDatei bytes, the
// whole body maxBody. Answers 400 "Upload fehlerhaft" or "keine Datei" itself and then
// returns nothing.
std::optional<std::string> importDateiLesen(Request& req, Response& res, uint64_t maxDatei, uint64_t maxBody);

}  // namespace orvana
