#pragma once
// The head of an HTTP/1.x request: request line and header fields.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvana {

struct AnfrageKopf {
  std::string methode;
  std::string ziel;      // request target as received
  int version = 11;      // 10 or 11
  std::vector<std::pair<std::string, std::string>> felder;  // in order, names as sent

  // First value of a field (names compare without case), nullptr when absent.
  const std::string* feld(std::string_view name) const;
  void setzen(std::string name, std::string wert) { felder.emplace_back(std::move(name), std::move(wert)); }
};

// Outcome of reading a head: 0 when it is well-formed, otherwise the status to answer
// with (400, 505) before the connection closes.
struct KopfErgebnis {
  AnfrageKopf kopf;
  int fehlerStatus = 0;
};

// Reads a complete head (request line, fields, empty line). Lines may end in CR LF or a
// bare LF; folded continuation lines are refused as RFC 9112 allows.
KopfErgebnis kopfLesen(std::string_view text);

}  // namespace orvana
