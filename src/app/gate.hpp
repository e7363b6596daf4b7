#pragma once
#include "core/http.hpp"

namespace orvana {

// The access gate in front of the router: public paths pass, every other path needs a
// signed-in user, and a pending forced password change holds the user on its page.
// Cross-site requests that could change state are refused before anything else.
Handler AuthMiddleware(Handler next);

bool istOeffentlich(const std::string& pfad);
bool fremdeSeite(Request& req);  // the cross-site guard's test

}  // namespace orvana
