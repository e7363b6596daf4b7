// Start-up in the fixed order: templates, configuration, database, initial administrator,
// static assets, routes, access gate, listen line, serving.
#include "app/gate.hpp"
#include "app/routes.hpp"
#include "auth/konto.hpp"
#include "core/config.hpp"
#include "core/log.hpp"
#include "core/router.hpp"
#include "core/server.hpp"
#include "core/statisch.hpp"
#include "core/vorlagen.hpp"
#include "storage/datenbank.hpp"

using namespace orvana;

int main() {
  vorlagenPruefen();

  if (auto r = LadeConfig("config.json"); !r) logFatal("config laden: " + r.error().meldung);

  if (auto r = ConnectDB(); !r) logFatal("db verbinden: " + r.error().meldung);
  if (auto r = InitAuth(); !r) logFatal("auth init: " + r.error().meldung);

  Router mux;
  mux.handle("/static/", StatischeDatei);
  RegisterRoutes(mux);
  Handler handler = AuthMiddleware([&mux](Request& req, Response& res) { mux.serve(req, res); });

  std::string adresse = ":" + Cfg.Port;
  logZeile(Cfg.ServiceName + " lauscht auf " + adresse + "  (db=" + Cfg.DBEngine + ", auth=" + Cfg.AuthModus + ")");
  auto r = serverStarten(Cfg.Port, std::move(handler));
  logFatal(r ? std::string("server stopped") : r.error().meldung);
}
