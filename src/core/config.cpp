/*
 * Loads config.json into the global Cfg with a streaming JSON parse. ConfigLeser receives parser
 * events and maps each top-level member name to a Config string field through the felder table. It
 * stores string values in document order. Unknown members and deeper values are skipped. A known
 * member with a non-string, non-null value, or a top-level non-object, stops the parse with an
 * error text. LadeConfig then applies DB_PASS and SMTP_PASS from the environment and fills empty
 * fields with defaults.
 */
#include "core/config.hpp"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvana {

Config Cfg;

namespace {

// Maps a JSON member name to a Config field through a pointer to member, so one assignment serves
// every key.
struct Feld {
  const char* key;
  std::string Config::*ziel;
};

const std::vector<Feld>& felder() {
  static const std::vector<Feld> f = {
      {"serviceName", &Config::ServiceName}, {"description", &Config::Description},
      {"port", &Config::Port},               {"authModus", &Config::AuthModus},
      {"dbEngine", &Config::DBEngine},       {"dbHost", &Config::DBHost},
      {"dbPort", &Config::DBPort},           {"dbUser", &Config::DBUser},
      {"dbPass", &Config::DBPass},           {"dbName", &Config::DBName},
      {"dataPfad", &Config::DataPfad},       {"smtpHost", &Config::SMTPHost},
      {"smtpPort", &Config::SMTPPort},       {"smtpUser", &Config::SMTPUser},
      {"smtpPass", &Config::SMTPPass},       {"smtpFrom", &Config::SMTPFrom},
      {"adminMail", &Config::AdminMail},     {"ankPfad", &Config::AnkPfad},
      {"authLogPfad", &Config::AuthLogPfad}, {"trustedProxies", &Config::TrustedProxies},
      {"basisURL", &Config::BasisURL},       {"adminStandardPasswort", &Config::AdminStandardPasswort},
  };
  return f;
}

// Compares ASCII letters without case and needs equal length, so "PORT" matches "port".
bool gleichOhneFall(const std::string& a, const char* b) {
  return a.size() == std::strlen(b) && strncasecmp(a.c_str(), b, a.size()) == 0;
}

// An exact member name wins over a case-insensitive one.
const Feld* feldFuer(const std::string& name) {
  for (const auto& f : felder())
    if (name == f.key) return &f;
  for (const auto& f : felder())
    if (gleichOhneFall(name, f.key)) return &f;
  return nullptr;
}

// Walks the document in order so duplicates and letter case behave as written.
class ConfigLeser : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit ConfigLeser(Config& c) : cfg(c) {}
  std::string fehlerText;

  bool null() override { return wert("null", nullptr); }
  bool boolean(bool) override { return wert("bool", nullptr); }
  bool number_integer(number_integer_t) override { return wert("number", nullptr); }
  bool number_unsigned(number_unsigned_t) override { return wert("number", nullptr); }
  bool number_float(number_float_t, const string_t&) override { return wert("number", nullptr); }
  bool string(string_t& s) override { return wert("string", &s); }
  bool binary(binary_t&) override { return wert("binary", nullptr); }
  // Depth 0 is the root object. An object as a member value goes through wert first, so a known
  // key with an object value is refused.
  bool start_object(std::size_t) override {
    if (tiefe == 0) {
      ++tiefe;
      return true;
    }
    if (!wert("object", nullptr)) return false;
    ++tiefe;
    return true;
  }
  bool end_object() override {
    --tiefe;
    return true;
  }
  bool start_array(std::size_t) override {
    // A top-level array is refused. An array as a member value is refused only under a known key;
    // otherwise it is ignored.
    if (tiefe == 0) return typFehler("array", nullptr);
    if (!wert("array", nullptr)) return false;
    ++tiefe;
    return true;
  }
  bool end_array() override {
    --tiefe;
    return true;
  }
  bool key(string_t& k) override {
    // Only top-level keys select a field. Keys inside nested values leave aktuell alone, and wert
    // ignores values deeper than depth 1.
    if (tiefe == 1) aktuell = feldFuer(k);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    fehlerText = ex.what();
    return false;
  }

 private:
  Config& cfg;
  int tiefe = 0;
  const Feld* aktuell = nullptr;

  bool typFehler(const char* art, const Feld* f) {
    if (f)
      fehlerText = std::string("json: cannot unmarshal ") + art + " into Go struct field Config." +
                   f->key + " of type string";
    else
      fehlerText = std::string("json: cannot unmarshal ") + art + " into Go value of type main.Config";
    return false;
  }

  // A value event: top-level scalars other than null are refused; member values of
  // known keys must be strings (null leaves the field).
  bool wert(const char* art, std::string* s) {
    // At the top level only null passes, and the parse then succeeds with nothing set.
    if (tiefe == 0) {
      if (s == nullptr && std::strcmp(art, "null") == 0) return true;
      return typFehler(art, nullptr);
    }
    if (tiefe != 1) return true;
    const Feld* f = aktuell;
    // aktuell is cleared before use, so each key consumes exactly one value.
    aktuell = nullptr;
    if (!f) return true;
    if (s) {
      // A later duplicate overwrites an earlier one, and so does a case variant such as "Port"
      // after "port".
      cfg.*(f->ziel) = *s;
      return true;
    }
    if (std::strcmp(art, "null") == 0) return true;
    return typFehler(art, f);
  }
};

std::string envWert(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

void standard(std::string& feld, const char* wert) {
  if (feld.empty()) feld = wert;
}

}  // namespace

Ergebnis LadeConfig(const std::string& pfad) {
  std::ifstream datei(pfad, std::ios::binary);
  // errno from the failed open supplies the reason, e.g. "open config.json: no such file or
  // directory".
  if (!datei) return fehler("open " + pfad + ": " + systemFehlerText(errno));
  std::stringstream inhalt;
  inhalt << datei.rdbuf();
  if (datei.bad()) return fehler("read " + pfad + ": " + systemFehlerText(errno));

  ConfigLeser leser(Cfg);
  bool ok = nlohmann::json::sax_parse(inhalt.str(), &leser);
  // A syntax error gives the parser's message. A refusal from ConfigLeser gives its typFehler
  // text.
  if (!ok) return fehler(leser.fehlerText.empty() ? "invalid JSON" : leser.fehlerText);

  // A non-empty DB_PASS in the environment replaces the file's value.
  if (auto p = envWert("DB_PASS"); !p.empty()) Cfg.DBPass = p;
  // Defaults fill only fields that are still empty, so an empty string in the file also gets the
  // default.
  standard(Cfg.Port, "8090");
  standard(Cfg.AuthModus, "lokal");
  standard(Cfg.DBEngine, "sqlite");
  standard(Cfg.AuthLogPfad, "/var/log/orvana/auth.log");
  standard(Cfg.DataPfad, "files");
  standard(Cfg.SMTPPort, "587");
  standard(Cfg.AnkPfad, "ankuendigungen");
  standard(Cfg.AdminStandardPasswort, "tulpenfeld");
  if (auto p = envWert("SMTP_PASS"); !p.empty()) Cfg.SMTPPass = p;
  return {};
}

}  // namespace orvana
