#pragma once
// Two accounts must never share a WebDAV folder: the folder name (sanitizeName) is not
// one-to-one, so team.nord and team_nord would see each other's files.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/fehler.hpp"
#include "storage/datenbank.hpp"

namespace orvana {

// Folder name -> account names, built from the account list.
class OrdnerBelegung {
 public:
  explicit OrdnerBelegung(const std::vector<BenutzerInfo>& konten);
  // An existing account other than `ausser` whose folder is the folder of `name`;
  // empty when there is none.
  std::string besitzer(std::string_view name, std::string_view ausser = {}) const;
  void hinzu(std::string_view name);

 private:
  std::map<std::string, std::vector<std::string>, std::less<>> belegt_;
};

// Loads the account list and answers besitzer() for it.
Wert<std::string> ordnerBesitzer(std::string_view name, std::string_view ausser = {});

}  // namespace orvana
