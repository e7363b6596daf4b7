#pragma once
// The If header of RFC 4918 (section 10.4): tagged and untagged lists of state tokens
// and entity tags, each optionally negated with Not.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvana::dav {

struct IfBedingung {
  bool nicht = false;
  bool istToken = false;  // state token, else entity tag
  std::string wert;       // token without <>, entity tag as written (with quotes)
};

struct IfListe {
  std::optional<std::string> ressource;  // resource tag without <>, absent for untagged lists
  std::vector<IfBedingung> bedingungen;
};

// nullopt for a malformed header; an empty vector for an absent one.
std::optional<std::vector<IfListe>> ifLesen(std::string_view kopf);

// Lock tokens named anywhere in the header (not negated): the tokens the client submits.
std::vector<std::string> ifTokens(const std::vector<IfListe>& listen);

}  // namespace orvana::dav
