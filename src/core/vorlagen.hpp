#pragma once
// The page templates (web/templates/*.html, compiled in), rendered with Mustache.
// Values are HTML-escaped; page fragments are composed in C++ and inserted with {{{…}}}.
#include <string>
#include <string_view>

#include <kainjow/mustache.hpp>

#include "core/http.hpp"

namespace orvana {

using Daten = kainjow::mustache::data;
using Liste = kainjow::mustache::list;

// Parses every template once; a template that does not parse ends the process with
// status 2 and the parser's message on standard error.
void vorlagenPruefen();

// Renders the template "name" (path below web/templates without ".html", e.g.
// "board/grid"). A render failure yields the text rendered so far.
std::string rendern(std::string_view name, const Daten& daten);

// Renders a page into the answer as text/html; charset=utf-8, status 200.
void seiteRendern(Response& res, std::string_view name, const Daten& daten);

}  // namespace orvana
