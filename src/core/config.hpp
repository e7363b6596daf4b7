#pragma once
// The process configuration, read once from config.json; read-only while serving.
#include <string>

#include "core/fehler.hpp"

namespace orvana {

struct Config {
  std::string ServiceName;
  std::string Description;
  std::string Port;
  std::string AuthModus;
  std::string DBEngine;
  std::string DBHost;
  std::string DBPort;
  std::string DBUser;
  std::string DBPass;
  std::string DBName;
  std::string DataPfad;
  std::string SMTPHost;
  std::string SMTPPort;
  std::string SMTPUser;
  std::string SMTPPass;
  std::string SMTPFrom;
  std::string AdminMail;
  std::string AnkPfad;
  std::string AuthLogPfad;
  // Deployment keys beyond the nineteen above.
  std::string TrustedProxies;        // "trustedProxies": who may set forwarding headers
  std::string BasisURL;              // "basisURL": start of links in mails
  std::string AdminStandardPasswort; // "adminStandardPasswort": initial admin password
};

extern Config Cfg;

// Reads the file at pfad into Cfg (member names case-insensitive, exact match first,
// later duplicates win, null leaves a field), then applies overrides and defaults.
Ergebnis LadeConfig(const std::string& pfad);

}  // namespace orvana
