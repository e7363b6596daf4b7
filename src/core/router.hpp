#pragma once
// Path-pattern router: exact and subtree patterns, longest match, "/" as catch-all,
// 301 for unclean paths and for subtree roots written without their slash.
#include <map>
#include <string>

#include "core/http.hpp"

namespace orvana {

class Router {
 public:
  void handle(const std::string& muster, Handler h);
  void serve(Request& req, Response& res) const;
  // The pattern that would serve the cleaned path, or "" (exposed for tests).
  std::string passendesMuster(const std::string& pfad) const;

 private:
  std::map<std::string, Handler> routen_;
};

// Go's path.Clean, keeping a trailing slash (as the router does before matching).
std::string pfadBereinigen(const std::string& pfad);

}  // namespace orvana
