#include "storage/postgres.hpp"

#include <libpq-fe.h>
#include <poll.h>

#include <cstdio>

namespace orvana {
namespace {

struct ConnFrei {
  void operator()(PGconn* c) const { PQfinish(c); }
};
using Conn = std::unique_ptr<PGconn, ConnFrei>;

struct ResFrei {
  void operator()(PGresult* r) const { PQclear(r); }
};
using Res = std::unique_ptr<PGresult, ResFrei>;

std::string ohneZeilenende(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// Keeps only the unreserved characters of RFC 3986.
std::string uriKomponente(std::string_view s) {
  std::string aus;
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      aus.push_back(static_cast<char>(c));
    } else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      aus += buf;
    }
  }
  return aus;
}

class PostgresDatenbank final : public Datenbank {
 public:
  explicit PostgresDatenbank(Conn c) : conn_(std::move(c)) {}

  Wert<Zeilen> ausfuehren(std::string_view sql, const std::vector<Param>& params) override {
    // libpq wants NUL-terminated texts; integers go as their decimal text.
    std::vector<std::string> werte;
    werte.reserve(params.size());
    for (const auto& p : params) {
      if (auto* t = std::get_if<std::string_view>(&p)) {
        werte.emplace_back(*t);
      } else {
        werte.push_back(std::to_string(std::get<int64_t>(p)));
      }
    }
    std::vector<const char*> zeiger;
    zeiger.reserve(werte.size());
    for (const auto& w : werte) zeiger.push_back(w.c_str());
    std::string text(sql);
    Res res(PQexecParams(conn_.get(), text.c_str(), static_cast<int>(zeiger.size()), nullptr,
                         zeiger.data(), nullptr, nullptr, 0));
    if (!res) return fehler(ohneZeilenende(PQerrorMessage(conn_.get())));
    auto status = PQresultStatus(res.get());
    if (status == PGRES_COMMAND_OK || status == PGRES_EMPTY_QUERY) return Zeilen{};
    if (status != PGRES_TUPLES_OK) {
      const char* primaer = PQresultErrorField(res.get(), PG_DIAG_MESSAGE_PRIMARY);
      const char* code = PQresultErrorField(res.get(), PG_DIAG_SQLSTATE);
      if (!primaer) return fehler(ohneZeilenende(PQresultErrorMessage(res.get())));
      std::string m = std::string("pq: ") + primaer;
      if (code) m += std::string(" (SQLSTATE ") + code + ")";
      return fehler(m);
    }
    int n = PQntuples(res.get());
    int spalten = PQnfields(res.get());
    Zeilen zeilen;
    zeilen.reserve(static_cast<size_t>(n));
    for (int r = 0; r < n; ++r) {
      Zeile z;
      z.reserve(static_cast<size_t>(spalten));
      for (int c = 0; c < spalten; ++c) {
        z.emplace_back(PQgetvalue(res.get(), r, c),
                       static_cast<size_t>(PQgetlength(res.get(), r, c)));
      }
      zeilen.push_back(std::move(z));
    }
    return zeilen;
  }

  bool brauchbar() override {
    if (PQstatus(conn_.get()) != CONNECTION_OK ||
        PQtransactionStatus(conn_.get()) != PQTRANS_IDLE) {
      return false;
    }
    // Between statements the server sends nothing: a readable socket means it closed the
    // connection (or is about to, with a termination notice) while this one lay idle.
    // libpq only notices that at the next statement, which would then fail.
    pollfd p{PQsocket(conn_.get()), POLLIN, 0};
    return poll(&p, 1, 0) == 0;
  }

 private:
  Conn conn_;
};

}  // namespace

std::string postgresURI(std::string_view user, std::string_view pass, std::string_view host,
                        std::string_view port, std::string_view dbname) {
  std::string h(host);
  // An IPv6 literal needs brackets in a URI.
  if (h.find(':') != std::string::npos && !h.starts_with("[")) h = "[" + h + "]";
  return "postgres://" + uriKomponente(user) + ":" + uriKomponente(pass) + "@" + h + ":" +
         std::string(port) + "/" + uriKomponente(dbname) + "?sslmode=disable";
}

Wert<std::unique_ptr<Datenbank>> postgresOeffnen(const std::string& uri) {
  Conn c(PQconnectdb(uri.c_str()));
  if (!c) return fehler("pq: out of memory");
  if (PQstatus(c.get()) != CONNECTION_OK) return fehler(ohneZeilenende(PQerrorMessage(c.get())));
  return std::unique_ptr<Datenbank>(std::make_unique<PostgresDatenbank>(std::move(c)));
}

}  // namespace orvana
