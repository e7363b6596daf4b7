#pragma once
// The RFC 4918 request handler over one account folder. Built per request; it holds the
// folder and a reference to the shared lock table, nothing else outlives the request.
#include <string>
#include <vector>

#include "core/http.hpp"
#include "webdav/bedingungen.hpp"
#include "webdav/pfade.hpp"
#include "webdav/sperren.hpp"
#include "webdav/xml.hpp"

namespace orvana::dav {

class DavAnfrage {
 public:
  DavAnfrage(Request& req, Response& res, std::string prefix, std::string ordner, SperrTabelle& sperren)
      : req_(req), res_(res), prefix_(std::move(prefix)), ordner_(std::move(ordner)), sperren_(sperren) {}
  void ausfuehren();

 private:
  // Methods (dateien.cpp, eigenschaftsmethoden.cpp, sperrmethoden.cpp).
  void optionen();
  void holen();
  void ablegen();
  void loeschen();
  void sammlungAnlegen();
  void kopierenVerschieben(bool verschieben);
  void propfind();
  void proppatch();
  void sperren();
  void entsperren();

  // Shared checks (handler.cpp).
  // The answer for a locked resource whose token was not submitted: 423 with the lock root.
  bool sperrenFrei(const DavPfad& p, bool tief, bool mitglied);
  // The If header: false (and 412 written) when it is present and no list holds.
  bool ifErfuellt();
  // If-Match / If-None-Match for methods that change a resource.
  bool httpBedingungenErfuellt(const Eintrag& e);
  // Reads a bounded XML body; false with the answer written when it is too large or not
  // well-formed. leer is set for a body-less request.
  bool xmlKoerper(XmlKnoten& aus, bool& leer);
  void fehlerText(int status, std::string_view text);
  std::string lockdiscovery(const DavPfad& p);
  std::string aktiveSperre(const DavSperre& s);

  Request& req_;
  Response& res_;
  std::string prefix_;
  std::string ordner_;
  SperrTabelle& sperren_;
  Wurzel wurzel_;
  DavPfad pfad_;
  std::vector<IfListe> ifListen_;
  std::vector<std::string> tokens_;
};

}  // namespace orvana::dav
