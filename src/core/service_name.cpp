/*
 * Resolves the portal name from the stored setting, then the configuration, then a fixed default.
 */
#include "core/service_name.hpp"

#include "core/config.hpp"
#include "storage/datenbank.hpp"

namespace orvana {

std::string ServiceName() {
  std::string n = EinstellungHolen("serviceName");
  if (!n.empty()) return n;
  if (!Cfg.ServiceName.empty()) return Cfg.ServiceName;
  return "Orvana-Portal";
}

}  // namespace orvana
