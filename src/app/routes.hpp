#pragma once
#include "core/router.hpp"

namespace orvana {

// Adds every route of the portal except "/static/" (which the start-up registers).
void RegisterRoutes(Router& mux);

}  // namespace orvana
