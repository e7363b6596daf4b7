#pragma once
// File operations relative to open folder descriptors: recursive delete and copy, and
// the temporary names used while a file is written. Symbolic links are never followed;
// copies skip them.
#include <string>
#include <vector>

#include "webdav/pfade.hpp"

namespace orvana::dav {

// A fresh hidden name for a file being written (".orvana-tmp-…").
std::string tempName();

// The answer for a failed file operation: status (507 full, 403 refused, 409 parent
// missing, 500 otherwise) and its message.
int statusFuer(int err);
std::string meldungFuer(int status);

// Removes a file or a whole folder below dir; errno of the first failure, 0 on success.
int entfernen(int dir, const std::string& name, bool ordner);
// Copies a file through a temporary file renamed into place.
int dateiKopieren(int vonDir, const std::string& von, int nachDir, const std::string& nach);
// Copies a folder; with tief its whole content (properties included), else only the folder.
int ordnerKopieren(int vonDir, const std::string& von, int nachDir, const std::string& nach, bool tief);

// The members of a folder that clients may see (regular files and folders), sorted.
struct Mitglied {
  std::string name;
  struct stat st;
  bool ordner;
};
std::vector<Mitglied> mitglieder(int dir);

}  // namespace orvana::dav
