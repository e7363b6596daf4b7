#pragma once
// The one process-wide logger: standard error, local "YYYY/MM/DD HH:MM:SS " prefix.
#include <string_view>

namespace orvana {

void logZeile(std::string_view meldung);
[[noreturn]] void logFatal(std::string_view meldung);

}  // namespace orvana
