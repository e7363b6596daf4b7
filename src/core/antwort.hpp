#pragma once
// Answer helpers shared by every handler.
#include <string>
#include <string_view>

#include "core/http.hpp"

namespace orvana {

// Plain-text answer: status, text/plain; charset=utf-8, nosniff, message and line feed.
void textFehler(Response& res, int status, std::string_view meldung);
// HTML answer with status 200 (or the given status).
void htmlAntwort(Response& res, std::string_view html, int status = 200);
// Redirect like Go's http.Redirect: Location as given; for GET and HEAD a one-line
// HTML note with a link to the target.
void umleiten(Request& req, Response& res, const std::string& ziel, int status = 303);
// true when the request came from htmx (HX-Request exactly "true").
bool istHtmx(Request& req);

}  // namespace orvana
