// The slideshow page.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "announcements/ankuendigungen.hpp"
#include "admin/ist_admin.hpp"
#include "auth/sitzung.hpp"
#include "core/antwort.hpp"
#include "core/service_name.hpp"
#include "core/text.hpp"
#include "core/vorlagen.hpp"

namespace orvana {

namespace {

// The slides of the folder in byte order of their names; an unreadable or missing
// folder is an empty slideshow.
std::vector<Datei> dateienLesen(const std::string& ordner) {
  std::vector<Datei> aus;
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(ordner.c_str()), ::closedir);
  if (!d) return aus;
  std::vector<std::string> namen;
  while (dirent* e = ::readdir(d.get())) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    bool istOrdner = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN) {
      struct stat st {};
      istOrdner = ::fstatat(::dirfd(d.get()), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    if (!istOrdner) namen.push_back(std::move(name));
  }
  std::sort(namen.begin(), namen.end());
  for (auto& n : namen) {
    std::string typ = dateiTyp(n);
    if (typ.empty()) continue;
    std::string url = "/ank/" + pfadSegmentEscape(n);
    aus.push_back(Datei{std::move(n), std::move(url), std::move(typ)});
  }
  return aus;
}

}  // namespace

void AnkuendigungSeite(Request& req, Response& res) {
  if (BenutzerAktuell(req).empty()) {
    umleiten(req, res, "/login", 303);
    return;
  }
  Liste dateien;
  size_t i = 0;
  for (const auto& d : dateienLesen(ankDir())) {
    Daten e;
    e.set("Index", std::to_string(i));
    e.set("Nummer", std::to_string(i + 1));
    e.set("Erste", i == 0 ? Daten(Daten::type::bool_true) : Daten(Daten::type::bool_false));
    ++i;
    e.set("Name", d.Name);
    e.set("URL", sichereURL(d.URL));
    e.set("Typ", d.Typ);
    e.set("IstBild", d.Typ == "bild" ? Daten(Daten::type::bool_true) : Daten(Daten::type::bool_false));
    e.set("IstPDF", d.Typ == "pdf" ? Daten(Daten::type::bool_true) : Daten(Daten::type::bool_false));
    dateien.push_back(std::move(e));
  }
  Daten daten;
  daten.set("Service", ServiceName());
  daten.set("Anzahl", std::to_string(dateien.size()));
  bool leer = dateien.empty();
  daten.set("Dateien", dateien);
  daten.set("HatDateien", leer ? Daten(Daten::type::bool_false) : Daten(Daten::type::bool_true));
  daten.set("IstAdmin", IstAdmin(req) ? Daten(Daten::type::bool_true) : Daten(Daten::type::bool_false));
  seiteRendern(res, "ank", daten);
}

}  // namespace orvana
