#include "app/routes.hpp"

namespace orvana {

namespace {
void Gesundheit(Request&, Response& res) { res.schreibe("ok"); }
}  // namespace

void RegisterRoutes(Router& mux) {
  mux.handle("/healthz", Gesundheit);
}

}  // namespace orvana
