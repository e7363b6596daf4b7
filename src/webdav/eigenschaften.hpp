#pragma once
// Dead properties (PROPPATCH) stored per resource in a hidden folder ".orvana-props"
// inside each folder of the share: one file per member, named like the member. The
// properties of the share's root live in the root's own store under ".orvana-self".
#include <string>
#include <vector>

#include "core/fehler.hpp"
#include "webdav/pfade.hpp"

namespace orvana::dav {

inline constexpr const char* PROPS_ORDNER = ".orvana-props";
inline constexpr const char* PROPS_SELBST = ".orvana-self";

struct TotEigenschaft {
  std::string ns, name;
  std::string xml;  // the whole property element as a self-contained fragment
};

// Where the properties of an entry are kept: folder descriptor and member name.
struct PropsOrt {
  int ordner;
  std::string name;
};
PropsOrt propsOrt(const Eintrag& e);

std::vector<TotEigenschaft> propsLesen(const PropsOrt& ort);
// For listings: the store of one folder opened once (an empty Fd when it has none), and
// the properties of one member read from it.
Fd propsStore(int ordner);
std::vector<TotEigenschaft> propsLesenAus(int store, const std::string& name);
Ergebnis propsSchreiben(const PropsOrt& ort, const std::vector<TotEigenschaft>& props);
void propsLoeschen(const PropsOrt& ort);
Ergebnis propsKopieren(const PropsOrt& von, const PropsOrt& nach);
// Moves the entry's properties along with a rename; missing properties are fine.
void propsVerschieben(const PropsOrt& von, const PropsOrt& nach);

}  // namespace orvana::dav
