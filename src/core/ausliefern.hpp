#pragma once
// Serving one file or in-memory content with conditional requests and byte ranges
// (static assets, announcement files, WebDAV GET/HEAD).
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "core/http.hpp"

namespace orvana {

struct Inhalt {
  std::string_view speicher;       // content held in memory, or
  std::string dateiPfad;           // a file on disk to stream from
  uint64_t groesse = 0;
  std::optional<std::time_t> geaendert;  // Last-Modified, when known
  std::string contentType;          // empty: derived from the name's extension
  std::string name;                 // for the extension
  std::string etag;                 // quoted entity tag or empty
};

void inhaltAusliefern(Request& req, Response& res, const Inhalt& inhalt);

// Content type for a file name by extension ("" when unknown).
std::string typNachEndung(std::string_view name);
// HTTP date (RFC 7231 IMF-fixdate) and its parser.
std::string httpDatum(std::time_t t);
std::optional<std::time_t> httpDatumLesen(const std::string& s);

}  // namespace orvana
