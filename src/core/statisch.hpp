#pragma once
// The handler for "/static/": files of the compiled-in asset tree.
#include "core/http.hpp"

namespace orvana {

void StatischeDatei(Request& req, Response& res);

}  // namespace orvana
