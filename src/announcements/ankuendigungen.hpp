#pragma once
// Announcements: a slideshow of images and PDF files kept as plain files in one folder.
#include <string>
#include <string_view>

#include "core/http.hpp"

namespace orvana {

// One slide as the page shows it.
struct Datei {
  std::string Name;  // file name in the folder
  std::string URL;   // "/ank/" and the name as one escaped path segment
  std::string Typ;   // "bild" or "pdf"
};

// The announcements folder (config "ankPfad"; relative to the working directory).
std::string ankDir();
// "bild", "pdf" or "" by the name's extension, ignoring case.
std::string dateiTyp(std::string_view name);
// A browser-sent file name made safe for the folder: last path element only, every
// character outside [A-Za-z0-9._- ] as one "_", blanks trimmed; "" when nothing usable
// (empty, "." or "..") is left.
std::string sanitizeDateiname(std::string_view name);

void AnkuendigungSeite(Request& req, Response& res);
void AnkuendigungDatei(Request& req, Response& res);
void AnkuendigungUpload(Request& req, Response& res);
void AnkuendigungLoeschen(Request& req, Response& res);

}  // namespace orvana
