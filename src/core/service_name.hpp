#pragma once
#include <string>

namespace orvana {

// The effective portal name: the setting "serviceName", else the configured name,
// else "Orvana-Portal". Read afresh on every use.
std::string ServiceName();

}  // namespace orvana
