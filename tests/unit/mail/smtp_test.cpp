// The SMTP client against a real SMTP server (scripts/smtp-peer.py on aiosmtpd) with
// throwaway certificates from scripts/make-test-certs. The test CA is trusted through
// SSL_CERT_FILE, which OpenSSL's default verify paths honour.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/config.hpp"
#include "mail/smtp_client.hpp"
#include "storage/datenbank.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace orvana;

namespace {

const fs::path kWurzel = fs::path(__FILE__).parent_path().parent_path().parent_path().parent_path();

std::string dateiLesen(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Shared for the whole suite: a temporary directory with the certificates.
struct Umgebung {
  fs::path dir;
  fs::path certs;
  int zaehler = 0;
};
Umgebung* gUmgebung = nullptr;

// One running smtp-peer.py; terminated and reaped when the object goes.
class SmtpPeer {
 public:
  explicit SmtpPeer(std::vector<std::string> args) {
    out_ = gUmgebung->dir / ("peer-" + std::to_string(++gUmgebung->zaehler));
    fs::create_directories(out_);
    std::vector<std::string> argv = {"/usr/bin/python3", (kWurzel / "scripts" / "smtp-peer.py").string(),
                                     "--out", out_.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    int rohr[2];
    if (pipe2(rohr, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      dup2(rohr[1], 1);
      std::vector<char*> a;
      for (auto& s : argv) a.push_back(s.data());
      a.push_back(nullptr);
      execv(a[0], a.data());
      _exit(127);
    }
    close(rohr[1]);
    std::string zeile;
    char c;
    pollfd p{rohr[0], POLLIN, 0};
    while (zeile.find('\n') == std::string::npos && poll(&p, 1, 30000) > 0 && read(rohr[0], &c, 1) == 1) zeile += c;
    close(rohr[0]);
    if (zeile.rfind("PORT ", 0) != 0) throw std::runtime_error("smtp-peer did not start: " + zeile);
    port_ = std::stoi(zeile.substr(5));
  }
  ~SmtpPeer() { beenden(); }
  void beenden() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }
  std::string port() const { return std::to_string(port_); }

  // Accepted messages in arrival order; "daten" holds the DATA bytes as received.
  std::vector<json> nachrichten() const { return lesen("msg-", true); }
  std::vector<json> anmeldungen() const { return lesen("auth-", false); }

 private:
  std::vector<json> lesen(const std::string& praefix, bool mitDaten) const {
    std::vector<std::pair<int, fs::path>> liste;
    for (auto& e : fs::directory_iterator(out_)) {
      auto name = e.path().filename().string();
      if (name.rfind(praefix, 0) == 0 && e.path().extension() == ".json")
        liste.emplace_back(std::stoi(name.substr(praefix.size())), e.path());
    }
    std::sort(liste.begin(), liste.end());
    std::vector<json> aus;
    for (auto& [n, p] : liste) {
      json j = json::parse(dateiLesen(p));
      if (mitDaten) j["daten"] = dateiLesen(fs::path(p).replace_extension(".eml"));
      aus.push_back(j);
    }
    return aus;
  }

  pid_t pid_ = -1;
  int port_ = 0;
  fs::path out_;
};

std::string pfad(const char* name) { return (gUmgebung->certs / name).string(); }

std::vector<std::string> tlsArgs(const char* modus, const char* cert) {
  std::string c(cert);
  return {"--mode", modus, "--cert", pfad((c + ".pem").c_str()), "--key", pfad((c + ".key").c_str())};
}

SMTPKonfig konto(const std::string& host, const std::string& port) {
  return SMTPKonfig{host, port, "portal", "geheim", "portal@firma.example", ""};
}

std::string fehlerText(const Ergebnis& e) { return e ? std::string("(kein Fehler)") : e.error().meldung; }

class SmtpTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    gUmgebung = new Umgebung;
    char vorlage[] = "/tmp/orvana-mail-XXXXXX";
    gUmgebung->dir = mkdtemp(vorlage);
    gUmgebung->certs = gUmgebung->dir / "certs";
    std::string befehl = "'" + (kWurzel / "scripts" / "make-test-certs").string() + "' '" + gUmgebung->certs.string() + "'";
    ASSERT_EQ(std::system(befehl.c_str()), 0) << befehl;
    setenv("SSL_CERT_FILE", pfad("ca.pem").c_str(), 1);
  }
  static void TearDownTestSuite() {
    fs::remove_all(gUmgebung->dir);
    delete gUmgebung;
    gUmgebung = nullptr;
  }
  void SetUp() override {
    // Short enough that a broken test fails quickly instead of waiting out the real limits.
    smtpZeitlimitsSetzen({std::chrono::seconds(10), std::chrono::seconds(20)});
  }
};

// ---------------------------------------------------------------------------------------

TEST(SmtpRegeln, NachrichtByteFuerByte) {
  EXPECT_EQ(smtpNachricht("portal@firma.example", "kunde@example.org", "Grüße ✓", "Hallo\nWelt"),
            "From: portal@firma.example\r\nTo: kunde@example.org\r\nSubject: Grüße ✓\r\n"
            "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\n\r\nHallo\nWelt\r\n");
  EXPECT_EQ(smtpNachricht("", "a@b", "", ""),
            "From: \r\nTo: a@b\r\nSubject: \r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\n\r\n\r\n");
}

TEST(SmtpRegeln, NurGenau465IstImplizitesTLS) {
  EXPECT_EQ(smtpModusFuerPort("465"), SmtpModus::ImplizitTLS);
  for (const char* p : {"0465", " 465", "465 ", "4650", "587", "25", ""})
    EXPECT_EQ(smtpModusFuerPort(p), SmtpModus::Standard) << '"' << p << '"';
}

// Refusals happen before any connection: a listening socket that nobody accepts from
// would have a connection waiting in its queue otherwise.
TEST_F(SmtpTest, AblehnungenVorDemVerbinden) {
  int lauscher = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(lauscher, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(lauscher, 8), 0);
  socklen_t len = sizeof a;
  getsockname(lauscher, reinterpret_cast<sockaddr*>(&a), &len);
  std::string port = std::to_string(ntohs(a.sin_port));
  const std::string crlf = "smtp: A line must not contain CR or LF";

  struct Fall {
    const char* name;
    SMTPKonfig k;
    std::string an, betreff, erwartet;
  };
  SMTPKonfig ohneHost = konto("", port);
  SMTPKonfig boeserAbsender = konto("127.0.0.1", port);
  boeserAbsender.From = "portal@firma.example\r\nRCPT TO:<fremd@example.org>";
  std::vector<Fall> faelle = {
      {"kein Host", ohneHost, "a@example.org", "Betreff", "SMTP nicht konfiguriert (Admin → Einstellungen)"},
      {"LF im Betreff", konto("127.0.0.1", port), "a@example.org", "Hallo\nBcc: x@example.org", crlf},
      {"CR im Betreff", konto("127.0.0.1", port), "a@example.org", "Hallo\r", crlf},
      {"LF im Betreff, 465", konto("127.0.0.1", "465"), "a@example.org", "a\nb", crlf},
      {"CR LF im Absender", boeserAbsender, "a@example.org", "Betreff", crlf},
      {"LF im Empfänger", konto("127.0.0.1", port), "a@example.org\nb@example.org", "Betreff", crlf},
  };
  for (auto& f : faelle) {
    EXPECT_EQ(fehlerText(sendeEmailMit(f.k, f.an, f.betreff, "Text")), f.erwartet) << f.name;
    int verbunden = accept(lauscher, nullptr, nullptr);
    EXPECT_LT(verbunden, 0) << f.name << ": a connection was opened";
    if (verbunden >= 0) close(verbunden);
  }
  close(lauscher);
}

// The exact bytes that reach the server: header, raw UTF-8 subject, dot-stuffing (the
// server removes it again, so lone and leading dots must arrive intact) and bare LF as
// CR LF. Plain connection: 127.0.0.1 may receive the password in the clear.
TEST_F(SmtpTest, KlartextLiefertExakteBytes) {
  SmtpPeer peer({"--mode", "plain"});
  std::string text = "Zeile 1\n.\n.Punkt am Anfang\n..zwei Punkte\nnackt LF\r\nschon CRLF\n \n  Ende  ";
  auto e = sendeEmailMit(konto("127.0.0.1", peer.port()), "kunde@example.org", "Grüße – Test ✓", text);
  ASSERT_TRUE(e) << fehlerText(e);

  auto msgs = peer.nachrichten();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0]["daten"],
            "From: portal@firma.example\r\nTo: kunde@example.org\r\nSubject: Grüße – Test ✓\r\n"
            "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\n\r\n"
            "Zeile 1\r\n.\r\n.Punkt am Anfang\r\n..zwei Punkte\r\nnackt LF\r\nschon CRLF\r\n \r\n  Ende  \r\n");
  EXPECT_EQ(msgs[0]["mail_from"], "portal@firma.example");
  EXPECT_EQ(msgs[0]["rcpt_tos"], json::array({"kunde@example.org"}));
  EXPECT_EQ(msgs[0]["mail_options"], json::array({"BODY=8BITMIME", "SMTPUTF8"}));
  EXPECT_EQ(msgs[0]["helo"], "localhost");
  EXPECT_EQ(msgs[0]["login"], "portal");
  EXPECT_EQ(msgs[0]["tls"], false);
}

// Sender: From, else User; both empty gives "From: " and the empty reverse path, and
// AUTH PLAIN is still sent (with empty credentials).
TEST_F(SmtpTest, AbsenderRegel) {
  struct Fall {
    std::string user, pass, from, kopf, umschlag;
  };
  for (const Fall& f : std::vector<Fall>{{"portal", "geheim", "absender@firma.example", "absender@firma.example",
                                          "absender@firma.example"},
                                         {"portal@firma.example", "geheim", "", "portal@firma.example", "portal@firma.example"},
                                         {"", "", "", "", "<>"}}) {  // aiosmtpd's form of MAIL FROM:<>
    SmtpPeer peer({"--mode", "plain", "--user", f.user, "--password", f.pass, "--no-smtputf8"});
    SMTPKonfig k{"127.0.0.1", peer.port(), f.user, f.pass, f.from, ""};
    auto e = sendeEmailMit(k, "kunde@example.org", "Hallo", "Text");
    ASSERT_TRUE(e) << fehlerText(e);
    auto msgs = peer.nachrichten();
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0]["daten"].get<std::string>().substr(0, 8 + f.kopf.size()), "From: " + f.kopf + "\r\n");
    EXPECT_EQ(msgs[0]["mail_from"], f.umschlag);
    EXPECT_EQ(msgs[0]["mail_options"], json::array({"BODY=8BITMIME"}));  // no SMTPUTF8 when not offered
    ASSERT_EQ(peer.anmeldungen().size(), 1u);
    EXPECT_EQ(peer.anmeldungen()[0]["login"], f.user);
  }
}

TEST_F(SmtpTest, StarttlsMitVertrautemZertifikat) {
  for (const char* host : {"localhost", "127.0.0.1"}) {
    SmtpPeer peer(tlsArgs("starttls", "server"));
    auto e = sendeEmailMit(konto(host, peer.port()), "kunde@example.org", "Hallo", "über TLS");
    ASSERT_TRUE(e) << host << ": " << fehlerText(e);
    auto msgs = peer.nachrichten();
    ASSERT_EQ(msgs.size(), 1u) << host;
    EXPECT_EQ(msgs[0]["tls"], true) << host;
    EXPECT_EQ(msgs[0]["login"], "portal") << host;
    auto auth = peer.anmeldungen();
    ASSERT_EQ(auth.size(), 1u);
    EXPECT_EQ(auth[0]["tls"], true) << "password sent before the upgrade";
  }
}

TEST_F(SmtpTest, ImplizitesTLS) {
  // AUTH missing from the EHLO list is sent anyway; a refused QUIT does not count here.
  SmtpPeer peer([] {
    auto a = tlsArgs("implicit", "server");
    a.insert(a.end(), {"--auth", "hidden", "--quit-reply", "554 5.0.0 QUIT kaputt"});
    return a;
  }());
  std::string msg = smtpNachricht("portal@firma.example", "kunde@example.org", "465", ".\n");
  PlainAuth auth{"", "portal", "geheim", "127.0.0.1"};
  auto e = sendeImplizitTLS("127.0.0.1", "127.0.0.1:" + peer.port(), auth, "portal@firma.example",
                            "kunde@example.org", msg);
  ASSERT_TRUE(e) << fehlerText(e);
  auto msgs = peer.nachrichten();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0]["tls"], true);
  EXPECT_EQ(msgs[0]["login"], "portal");
  EXPECT_EQ(msgs[0]["daten"], "From: portal@firma.example\r\nTo: kunde@example.org\r\nSubject: 465\r\n"
                              "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\n\r\n.\r\n\r\n");
}

// Untrusted and wrong-name certificates are refused in both modes, also for loopback
// names, before anything (password or message) is sent.
TEST_F(SmtpTest, ZertifikatWirdGeprueft) {
  const std::string unbekannt = "tls: failed to verify certificate: x509: certificate signed by unknown authority";
  struct Fall {
    const char* modus;
    const char* cert;
    std::string host, erwartet;
  };
  for (const Fall& f : std::vector<Fall>{
           {"starttls", "selfsigned", "localhost", unbekannt},
           {"starttls", "wrongname", "localhost",
            "tls: failed to verify certificate: x509: certificate is not valid for localhost"},
           {"starttls", "wrongname", "127.0.0.1",
            "tls: failed to verify certificate: x509: certificate is not valid for 127.0.0.1"},
           {"implicit", "selfsigned", "127.0.0.1", unbekannt},
           {"implicit", "wrongname", "localhost",
            "tls: failed to verify certificate: x509: certificate is not valid for localhost"},
       }) {
    SmtpPeer peer(tlsArgs(f.modus, f.cert));
    std::string addr = f.host + ":" + peer.port();
    std::string msg = smtpNachricht("portal@firma.example", "kunde@example.org", "x", "y");
    Ergebnis e = std::string(f.modus) == "implicit"
                     ? sendeImplizitTLS(f.host, addr, PlainAuth{"", "portal", "geheim", f.host},
                                        "portal@firma.example", "kunde@example.org", msg)
                     : sendeEmailMit(konto(f.host, peer.port()), "kunde@example.org", "x", "y");
    EXPECT_EQ(fehlerText(e), f.erwartet) << f.modus << " " << f.cert << " " << f.host;
    EXPECT_TRUE(peer.anmeldungen().empty());
    EXPECT_TRUE(peer.nachrichten().empty());
  }
}

// The test CA is trusted only because SSL_CERT_FILE names it: without it the same
// server is refused (the system's roots do not know it).
TEST_F(SmtpTest, VertrauenKommtAusSslCertFile) {
  SmtpPeer peer(tlsArgs("starttls", "server"));
  unsetenv("SSL_CERT_FILE");
  auto ohne = sendeEmailMit(konto("localhost", peer.port()), "kunde@example.org", "x", "y");
  setenv("SSL_CERT_FILE", pfad("ca.pem").c_str(), 1);
  EXPECT_EQ(fehlerText(ohne), "tls: failed to verify certificate: x509: certificate signed by unknown authority");
  auto mit = sendeEmailMit(konto("localhost", peer.port()), "kunde@example.org", "x", "y");
  EXPECT_TRUE(mit) << fehlerText(mit);
}

// The password goes out unencrypted only to "localhost", "127.0.0.1" or "::1";
// 127.0.0.2 is a loopback address but not one of those names. "::1" also shows that
// the unbracketed dial address "::1:port" connects.
TEST_F(SmtpTest, PasswortNurVerschluesseltOderAnLoopbackNamen) {
  struct Fall {
    const char* lauscht;
    const char* host;
    std::string erwartet;
  };
  for (const Fall& f : std::vector<Fall>{{"127.0.0.2", "127.0.0.2", "unencrypted connection"},
                                         {"127.0.0.1", "localhost", "(kein Fehler)"},
                                         {"::1", "::1", "(kein Fehler)"}}) {
    SmtpPeer peer({"--mode", "plain", "--host", f.lauscht});
    auto e = sendeEmailMit(konto(f.host, peer.port()), "kunde@example.org", "x", "y");
    EXPECT_EQ(fehlerText(e), f.erwartet) << f.host;
    bool gesendet = f.erwartet == "(kein Fehler)";
    EXPECT_EQ(peer.anmeldungen().size(), gesendet ? 1u : 0u) << f.host;
    EXPECT_EQ(peer.nachrichten().size(), gesendet ? 1u : 0u) << f.host;
  }
}

// Server refusals reach the caller with code and text; nothing is delivered.
TEST_F(SmtpTest, ServerFehlerWerdenDurchgereicht) {
  struct Fall {
    const char* name;
    std::vector<std::string> args;
    bool implizit;
    SMTPKonfig k;
    std::string erwartet;
  };
  SMTPKonfig falsch = konto("127.0.0.1", "");
  falsch.Pass = "falsch";
  auto mit = [](std::vector<std::string> a, std::initializer_list<std::string> mehr) {
    a.insert(a.end(), mehr);
    return a;
  };
  std::vector<Fall> faelle = {
      {"AUTH abgelehnt, STARTTLS", tlsArgs("starttls", "server"), false, falsch,
       "535 5.7.8 Authentication credentials invalid"},
      {"AUTH abgelehnt, implizit", tlsArgs("implicit", "server"), true, falsch,
       "535 5.7.8 Authentication credentials invalid"},
      {"Empfänger abgelehnt", {"--mode", "plain", "--reject-rcpt", "kunde@example.org"}, false,
       konto("127.0.0.1", ""), "550 5.1.1 <kunde@example.org>: Recipient address rejected"},
      {"kein AUTH angeboten", {"--mode", "plain", "--auth", "hidden"}, false, konto("127.0.0.1", ""),
       "smtp: server doesn't support AUTH"},
      {"EHLO abgelehnt, HELO ohne AUTH", {"--mode", "plain", "--no-ehlo", "--auth", "required"}, false,
       konto("127.0.0.1", ""), "530 5.7.0 Authentication required"},
      {"QUIT abgelehnt zählt im Standardmodus",
       mit(tlsArgs("starttls", "server"), {"--quit-reply", "554 5.0.0 QUIT kaputt"}), false,
       konto("localhost", ""), "554 5.0.0 QUIT kaputt"},
  };
  for (auto& f : faelle) {
    SmtpPeer peer(f.args);
    f.k.Port = peer.port();
    Ergebnis e = f.implizit ? sendeImplizitTLS(f.k.Host, f.k.Host + ":" + f.k.Port,
                                               PlainAuth{"", f.k.User, f.k.Pass, f.k.Host}, f.k.From,
                                               "kunde@example.org", smtpNachricht(f.k.From, "kunde@example.org", "x", "y"))
                            : sendeEmailMit(f.k, "kunde@example.org", "x", "y");
    EXPECT_EQ(fehlerText(e), f.erwartet) << f.name;
    // Only the refused QUIT comes after the message was accepted.
    EXPECT_EQ(peer.nachrichten().size(), std::string(f.name).find("QUIT") != std::string::npos ? 1u : 0u) << f.name;
  }
}

// A server that rejects EHLO gets HELO; without extensions there is no AUTH and no
// BODY parameter, and the message still goes out.
TEST_F(SmtpTest, HeloRueckfall) {
  SmtpPeer peer({"--mode", "plain", "--no-ehlo"});
  auto e = sendeEmailMit(konto("127.0.0.1", peer.port()), "kunde@example.org", "x", "y");
  ASSERT_TRUE(e) << fehlerText(e);
  auto msgs = peer.nachrichten();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0]["helo"], "localhost");
  EXPECT_EQ(msgs[0]["mail_options"], json::array());
  EXPECT_TRUE(peer.anmeldungen().empty());
}

// A server that accepts the connection and never answers ends the send with an error
// once the reply limit is over (greeting in standard mode, handshake with implicit TLS).
TEST_F(SmtpTest, StummerServerEndetMitFehler) {
  smtpZeitlimitsSetzen({std::chrono::seconds(2), std::chrono::seconds(1)});
  SmtpPeer peer({"--mode", "silent"});
  std::string addr = "127.0.0.1:" + peer.port();
  auto standard = std::async(std::launch::async, [&] {
    return sendeEmailMit(konto("127.0.0.1", peer.port()), "kunde@example.org", "x", "y");
  });
  auto implizit = std::async(std::launch::async, [&] {
    return sendeImplizitTLS("127.0.0.1", addr, PlainAuth{"", "portal", "geheim", "127.0.0.1"}, "a@example.org",
                            "kunde@example.org", "x\r\n");
  });
  // Generous bound only to keep a broken limit from hanging the suite.
  bool fertig = standard.wait_for(std::chrono::seconds(30)) == std::future_status::ready &&
                implizit.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  if (!fertig) peer.beenden();  // closes the connections so the futures can finish
  ASSERT_TRUE(fertig) << "send did not end";
  EXPECT_EQ(fehlerText(standard.get()), "read tcp " + addr + ": i/o timeout");
  EXPECT_EQ(fehlerText(implizit.get()), "read tcp " + addr + ": i/o timeout");
}

TEST_F(SmtpTest, VerbindungsfehlerMitText) {
  // A port nobody listens on: take a free one and close it again.
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  std::string port = std::to_string(ntohs(a.sin_port));
  close(s);
  EXPECT_EQ(fehlerText(sendeEmailMit(konto("127.0.0.1", port), "kunde@example.org", "x", "y")),
            "dial tcp 127.0.0.1:" + port + ": connect: connection refused");
  EXPECT_EQ(fehlerText(sendeEmailMit(konto("nirgends.invalid", "587"), "kunde@example.org", "x", "y")),
            "dial tcp: lookup nirgends.invalid: no such host");
}

// sendeEmail reads the account from the settings table at every send: defaults with an
// empty table, the stored values as they are, and a changed port takes effect at once.
TEST_F(SmtpTest, KontoAusDenEinstellungen) {
  Cfg.DBEngine = "sqlite";
  Cfg.DBName = (gUmgebung->dir / "einstellungen.db").string();
  ASSERT_TRUE(ConnectDB());

  SMTPKonfig leer = smtpKonfig();
  EXPECT_EQ(leer.Host, "");
  EXPECT_EQ(leer.Port, "587");
  EXPECT_EQ(leer.User + leer.Pass + leer.From + leer.AdminMail, "");
  EXPECT_EQ(fehlerText(sendeEmail("kunde@example.org", "x", "y")), "SMTP nicht konfiguriert (Admin → Einstellungen)");

  SmtpPeer erster({"--mode", "plain", "--user", "portal@firma.example", "--password", " pass wort "});
  SmtpPeer zweiter({"--mode", "plain", "--user", "portal@firma.example", "--password", " pass wort "});
  for (auto [schluessel, wert] : {std::pair{"smtpHost", "127.0.0.1"}, {"smtpPort", erster.port().c_str()},
                                   {"smtpUser", "portal@firma.example"}, {"smtpPass", " pass wort "},
                                   {"adminMail", "admin@firma.example"}})
    ASSERT_TRUE(EinstellungSetzen(schluessel, wert));
  SMTPKonfig k = smtpKonfig();
  EXPECT_EQ(k.Host, "127.0.0.1");
  EXPECT_EQ(k.Port, erster.port());
  EXPECT_EQ(k.User, "portal@firma.example");
  EXPECT_EQ(k.Pass, " pass wort ");
  EXPECT_EQ(k.From, "");
  EXPECT_EQ(k.AdminMail, "admin@firma.example");

  auto e = sendeEmail("kunde@example.org", "Erste", "eins");
  ASSERT_TRUE(e) << fehlerText(e);
  ASSERT_TRUE(EinstellungSetzen("smtpPort", zweiter.port()));
  e = sendeEmail("kunde@example.org", "Zweite", "zwei");
  ASSERT_TRUE(e) << fehlerText(e);

  ASSERT_EQ(erster.nachrichten().size(), 1u);
  ASSERT_EQ(zweiter.nachrichten().size(), 1u);
  EXPECT_EQ(erster.nachrichten()[0]["mail_from"], "portal@firma.example");
  EXPECT_EQ(erster.nachrichten()[0]["daten"].get<std::string>().substr(0, 28), "From: portal@firma.example\r\n");
  EXPECT_NE(zweiter.nachrichten()[0]["daten"].get<std::string>().find("Subject: Zweite\r\n"), std::string::npos);
}

}  // namespace
