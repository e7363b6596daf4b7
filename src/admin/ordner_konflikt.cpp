/*
 * Groups account names by their sanitized WebDAV folder name to find names that would share a
 * folder. besitzer looks up the folder of name and returns the first account listed there that is
 * neither name itself nor ausser.
 */
#include "admin/ordner_konflikt.hpp"

#include "webdav/ordnername.hpp"

namespace orvana {

OrdnerBelegung::OrdnerBelegung(const std::vector<BenutzerInfo>& konten) {
  for (const auto& k : konten) hinzu(k.Name);
}

void OrdnerBelegung::hinzu(std::string_view name) { belegt_[sanitizeName(name)].emplace_back(name); }

std::string OrdnerBelegung::besitzer(std::string_view name, std::string_view ausser) const {
  auto it = belegt_.find(sanitizeName(name));
  if (it == belegt_.end()) return "";
  for (const auto& n : it->second)
    if (n != name && n != ausser) return n;
  return "";
}

Wert<std::string> ordnerBesitzer(std::string_view name, std::string_view ausser) {
  auto liste = BenutzerListe();
  if (!liste) return std::unexpected(liste.error());
  return OrdnerBelegung(*liste).besitzer(name, ausser);
}

}  // namespace orvana
