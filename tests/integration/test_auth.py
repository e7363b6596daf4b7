"""Sign-in, sign-out, the failed-login backoff with its alarm mail, and the edit unlock."""
import concurrent.futures
import re
import time
import unittest

import testdb
from portal import ADMIN, ADMIN_PW, Portal, PortalTest
from smtppeer import SmtpPeer

FALSCH = "Falscher Benutzer oder Passwort."
SPERRE = re.compile(r"Zu viele Fehlversuche – bitte (\d+) Sekunden warten\.")
COOKIE = re.compile(r"^ov_session=[0-9a-f]{64}; Path=/; Max-Age=43200; HttpOnly; SameSite=Lax$")
LOESCHEN = "ov_session=; Path=/; Max-Age=0"


def fehlerbox(html):
    """Content of the sign-in page's error box."""
    m = re.search(r'<div id="fehler">(.*?)</div>\s*<input', html, re.S)
    assert m, html
    return m.group(1)


def fehlversuche(client, anzahl, kennung=ADMIN, sudo=False):
    """Records exactly `anzahl` failures for the client's key, by sign-in or by unlock.

    Attempts sent together are all checked before any of them is counted (a wrong
    password costs a bcrypt comparison first), so one batch normally records them all;
    attempts that meet a lock wait for it and are repeated. `kennung` must name an
    existing administrator, or the failures are counted too fast to overlap.
    """
    def versuch(_):
        if sudo:
            return client.post("/api/sudo", {"benutzer": kennung, "passwort": "falsch"}, files={})
        return client.post("/api/auth/login", {"benutzer": kennung, "passwort": "falsch"}, htmx=True)

    gezaehlt = 0
    while gezaehlt < anzahl:
        with concurrent.futures.ThreadPoolExecutor(anzahl - gezaehlt) as pool:
            antworten = list(pool.map(versuch, range(anzahl - gezaehlt)))
        warten = 0
        for a in antworten:
            if FALSCH in a.text or a.status == 401:
                gezaehlt += 1
            else:
                m = re.search(r"bitte (\d+) Sekunden warten", a.text)
                assert m, a
                warten = max(warten, int(m.group(1)))
        if gezaehlt < anzahl:
            time.sleep(warten)


def warte_auf(bedingung, sekunden=15):
    ende = time.time() + sekunden
    while time.time() < ende:
        wert = bedingung()
        if wert:
            return wert
        time.sleep(0.1)
    return bedingung()


class LoginTest(PortalTest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        if cls.portal:
            testdb.benutzer_anlegen(cls.portal, "mia")
            testdb.sql(cls.portal, "UPDATE benutzer SET email = 'mia@example.org' WHERE name = 'mia'")

    def test_seite(self):
        c = self.client()
        for _ in range(2):  # signed out, then signed in: both get the form, no redirect
            r = c.get("/login")
            self.assertEqual(r.status, 200)
            self.assertEqual(r.header("Content-Type"), "text/html; charset=utf-8")
            t = r.text
            self.assertTrue(t.startswith('<!doctype html>\n<html lang="de">'), t[:40])
            self.assertIn('<meta charset="utf-8">', t)
            self.assertIn('<meta name="viewport" content="width=device-width, initial-scale=1">', t)
            self.assertIn("<title>Orvana-Portal – Anmelden</title>", t)
            self.assertIn('<script src="/static/htmx.min.js"></script>', t)
            self.assertIn('url("/static/login-bg.jpg")', t)
            self.assertIn('<img class="logo" src="/static/Debian-Logo.png" alt="Debian">', t)
            form = re.search(r"<form ([^>]*)>", t).group(1)
            for attr in ('action="/api/auth/login"', 'method="post"', 'hx-post="/api/auth/login"',
                         'hx-target="#fehler"', 'hx-swap="innerHTML"'):
                self.assertIn(attr, form)
            self.assertIn("<h1>Orvana-Portal</h1>", t)
            self.assertEqual(fehlerbox(t), "")
            benutzer = re.search(r'<input name="benutzer"[^>]*>', t).group(0)
            self.assertIn('placeholder="Benutzer oder E-Mail"', benutzer)
            self.assertIn('autocomplete="username"', benutzer)
            self.assertIn("autofocus", benutzer)
            pw = re.search(r'<input name="passwort"[^>]*>', t).group(0)
            for attr in ('type="password"', 'placeholder="Passwort"', 'autocomplete="current-password"'):
                self.assertIn(attr, pw)
            self.assertNotIn("required", t)
            self.assertIn('<button type="submit">Anmelden</button>', t)
            self.assertIn('<a href="/passwort-vergessen">Passwort vergessen?</a>', t)
            c.login()

    def test_erfolg_setzt_cookie_und_leitet_weiter(self):
        c = self.client()
        r = c.post("/api/auth/login", {"benutzer": ADMIN, "passwort": ADMIN_PW})
        self.assertEqual((r.status, r.header("Location")), (303, "/"))
        self.assertEqual(len(r.header_alle("Set-Cookie")), 1)
        self.assertRegex(r.header("Set-Cookie"), COOKIE)
        self.assertEqual(c.get("/passwort-aendern").status, 200)  # the session passes the gate

        h = self.client()
        r = h.post("/api/auth/login", {"benutzer": ADMIN, "passwort": ADMIN_PW}, htmx=True)
        self.assertEqual((r.status, r.header("HX-Redirect"), r.body), (200, "/", b""))
        self.assertRegex(r.header("Set-Cookie"), COOKIE)

        # Signing in again from the same browser opens a second session; both stay valid.
        alt = dict(c.cookies)
        c.login()
        self.assertNotEqual(alt, c.cookies)
        zweit = self.client()
        zweit.cookies = alt
        self.assertEqual(zweit.get("/passwort-aendern").status, 200)

    def test_secure_nur_bei_https_genau(self):
        for proto, secure in (("https", True), ("HTTPS", False), ("http", False), (None, False)):
            with self.subTest(proto=proto):
                r = self.client().post("/api/auth/login", {"benutzer": ADMIN, "passwort": ADMIN_PW},
                                       headers={"X-Forwarded-Proto": proto})
                self.assertEqual(r.status, 303)
                self.assertEqual("; Secure" in r.header("Set-Cookie"), secure, r.header("Set-Cookie"))

    def test_email_als_kennung_getrimmt_und_passwort_wie_gesendet(self):
        c = self.client()
        c.login("  mia@example.org\t", ADMIN_PW)
        # The session belongs to the account name: the change lands on "mia".
        r = c.post("/passwort-aendern", {"passwort": "  mit blanks  ", "passwort2": "  mit blanks  "})
        self.assertEqual((r.status, r.header("Location")), (303, "/"))
        self.client().login("mia", "  mit blanks  ")
        r = self.client().post("/api/auth/login", {"benutzer": "mia", "passwort": "mit blanks"})
        self.assertIn(FALSCH, r.text)
        # Letter case of the e-mail address counts.
        r = self.client().post("/api/auth/login", {"benutzer": "Mia@example.org", "passwort": "  mit blanks  "})
        self.assertIn(FALSCH, r.text)

    def test_fehlschlag_antworten(self):
        faelle = [
            ("falsches Passwort", {"benutzer": ADMIN, "passwort": "falsch"}),
            ("unbekannt", {"benutzer": "niemand", "passwort": ADMIN_PW}),
            ("leer", {"benutzer": "", "passwort": ""}),
            ("zu lang", {"benutzer": ADMIN, "passwort": ADMIN_PW + "x" * 80}),
        ]
        for name, form in faelle:
            with self.subTest(name):
                r = self.client().post("/api/auth/login", form, htmx=True)
                self.assertEqual((r.status, r.header("Content-Type")), (200, "text/html; charset=utf-8"))
                self.assertEqual(r.text, '<div class="fehler">Falscher Benutzer oder Passwort.</div>')
                self.assertIsNone(r.header("Set-Cookie"))

                r = self.client().post("/api/auth/login", form)
                self.assertEqual(r.status, 200)
                self.assertIn("<title>Orvana-Portal – Anmelden</title>", r.text)
                self.assertEqual(fehlerbox(r.text), '<div class="fehler">Falscher Benutzer oder Passwort.</div>')

    def test_formular_aus_query_multipart_und_falscher_content_type(self):
        c = self.client()
        r = c.post("/api/auth/login?benutzer=ovadmin&passwort=tulpenfeld", {})
        self.assertEqual(r.status, 303)
        r = self.client().post("/api/auth/login", {"benutzer": ADMIN, "passwort": ADMIN_PW}, files={})
        self.assertEqual(r.status, 303)
        # A body that is not a form is not read as one.
        r = self.client().request("POST", "/api/auth/login", body=b"benutzer=ovadmin&passwort=tulpenfeld",
                                  headers={"Content-Type": "text/plain"}, htmx=True)
        self.assertEqual(r.text, '<div class="fehler">Falscher Benutzer oder Passwort.</div>')

    def test_logzeile_und_sperre(self):
        c = self.client()
        kennung = 'x"y\\z\tä'
        r = c.post("/api/auth/login", {"benutzer": "  " + kennung + " ", "passwort": ADMIN_PW})
        self.assertIn(FALSCH, r.text)
        zeile = f'🚫 Login fehlgeschlagen kennung="x\\"y\\\\z\\tä" ip={c.ip} (Fehlversuch 1)'
        self.assertIn(zeile, warte_auf(lambda: zeile in self.portal.log() and self.portal.log()))

        # At once the right password: refused unseen, neither counted nor logged.
        vorher = self.portal.log().count("Login fehlgeschlagen")
        r = c.post("/api/auth/login", {"benutzer": ADMIN, "passwort": ADMIN_PW}, htmx=True)
        self.assertEqual(r.text, '<div class="fehler">Zu viele Fehlversuche – bitte 15 Sekunden warten.</div>')
        self.assertIsNone(r.header("Set-Cookie"))
        r = c.post("/api/auth/login", {"benutzer": ADMIN, "passwort": ADMIN_PW})
        self.assertRegex(fehlerbox(r.text), r'^<div class="fehler">Zu viele Fehlversuche – bitte 1[45] Sekunden warten\.</div>$')
        self.assertEqual(self.portal.log().count("Login fehlgeschlagen"), vorher)
        self.assertNotIn(ADMIN_PW, self.portal.log())

    def test_ohne_smtp_kein_alarm(self):
        c = self.client()
        fehlversuche(c, 5)
        self.assertIn(f"ip={c.ip} (Fehlversuch 5)", self.portal.log())
        time.sleep(1)
        self.assertNotIn("admin-alarm", self.portal.log())

    def test_logout(self):
        c = self.client()
        c.login()
        cookie = dict(c.cookies)
        r = c.get("/logout")
        self.assertEqual((r.status, r.header("Location")), (303, "/login"))
        self.assertEqual(r.header_alle("Set-Cookie"), [LOESCHEN])
        alt = self.client()
        alt.cookies = cookie
        self.assertEqual(alt.get("/passwort-aendern").header("Location"), "/login")

        # Only this browser's session ends.
        a, b = self.client(), self.client()
        a.login()
        b.login()
        r = a.post("/logout", {}, htmx=True)
        self.assertEqual((r.status, r.header("HX-Redirect"), r.body), (200, "/login", b""))
        self.assertEqual(r.header_alle("Set-Cookie"), [LOESCHEN])
        self.assertEqual(b.get("/passwort-aendern").status, 200)


class LoginTestPostgres(LoginTest):
    ENGINE = "postgres"


class InternerFehlerTest(PortalTest):
    """A failing account lookup: reported, logged, not counted."""

    def test_lookup_fehler(self):
        c = self.client()
        c.login()
        testdb.sql(self.portal, "ALTER TABLE benutzer RENAME TO benutzer_weg")
        try:
            for _ in range(2):  # the second attempt is not locked: nothing was counted
                r = c.post("/api/auth/login", {"benutzer": ADMIN, "passwort": "x"}, htmx=True)
                self.assertEqual(r.text, '<div class="fehler">Interner Fehler.</div>')
            self.assertIn("benutzer holen: ", self.portal.log())
            r = c.post("/api/sudo", {"benutzer": ADMIN, "passwort": ADMIN_PW})
            self.assertEqual((r.status, r.text), (500, "Interner Fehler.\n"))
            self.assertEqual(r.header("X-Content-Type-Options"), "nosniff")
        finally:
            testdb.sql(self.portal, "ALTER TABLE benutzer_weg RENAME TO benutzer")
        self.assertNotIn("Login fehlgeschlagen", self.portal.log())
        self.client(ip=c.ip).login()


class AlarmTest(PortalTest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.peer = SmtpPeer()
        cls.smtp = {"smtpHost": "127.0.0.1", "smtpPort": str(cls.peer.port), "smtpUser": "portal",
                    "smtpPass": "geheim", "smtpFrom": "portal@example.org", "adminMail": "alarm@example.org"}
        cls.einstellen(cls.smtp)

    @classmethod
    def einstellen(cls, werte):
        for k, v in werte.items():
            testdb.sql(cls.portal, f"DELETE FROM einstellung WHERE schluessel = '{k}'")
            testdb.sql(cls.portal, f"INSERT INTO einstellung (schluessel, wert) VALUES ('{k}', '{v}')")

    @classmethod
    def tearDownClass(cls):
        cls.peer.close()
        super().tearDownClass()

    def setUp(self):
        super().setUp()
        self.peer.leeren()

    def test_genau_ein_alarm_beim_fuenften_fehlversuch(self):
        vier = self.client()
        fehlversuche(vier, 4)
        # Fifth to seventh failure of another client: only the fifth raises the alarm.
        c = self.client()
        fehlversuche(c, 7, kennung="  ovadmin ")
        for n in range(1, 8):
            self.assertIn(f'kennung="ovadmin" ip={c.ip} (Fehlversuch {n})', self.portal.log())
        warte_auf(self.peer.nachrichten)
        time.sleep(2)  # a wrongly raised further alarm would arrive meanwhile
        mails = self.peer.nachrichten()
        self.assertEqual(len(mails), 1, mails)
        meta, msg, _ = mails[0]
        self.assertEqual(meta["rcpt_tos"], ["alarm@example.org"])
        self.assertEqual(msg["Subject"], "Orvana-Portal: Login-Alarm")
        self.assertEqual(msg.get_content().replace("\r\n", "\n"),
                         "Mehrere fehlgeschlagene Login-Versuche.\n\n"
                         f"IP: {c.ip}\nVersuchter Benutzer: ovadmin\nSchwelle: 5 Fehlversuche.\n"
                         "\n")  # the message ends with the body and CR LF
        self.assertNotIn("falsch", msg.get_content())

    def test_kein_alarm_fuer_fehlgeschlagene_freischaltung(self):
        c = self.client()
        c.login()
        fehlversuche(c, 5, sudo=True)
        time.sleep(2)
        self.assertEqual(self.peer.nachrichten(), [])
        self.assertNotIn(f"ip={c.ip}", self.portal.log())
        # They advanced the sign-in count: the fifth failure locks for four minutes.
        r = c.post("/api/auth/login", {"benutzer": ADMIN, "passwort": ADMIN_PW}, htmx=True)
        self.assertGreater(int(SPERRE.search(r.text).group(1)), 200)

    def test_versandfehler_wird_geloggt(self):
        self.einstellen({"smtpPort": "1"})
        try:
            c = self.client()
            fehlversuche(c, 5)
            self.assertTrue(warte_auf(lambda: "admin-alarm mail: " in self.portal.log()), self.portal.log())
        finally:
            self.einstellen(self.smtp)


class SudoTest(PortalTest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        if cls.portal:
            testdb.benutzer_anlegen(cls.portal, "mia")
            testdb.sql(cls.portal, "UPDATE benutzer SET email = 'chef@example.org' WHERE name = 'ovadmin'")

    def sudo(self, c, benutzer, passwort, **kw):
        return c.post("/api/sudo", {"benutzer": benutzer, "passwort": passwort}, files={}, **kw)

    def test_freischalten_und_beenden(self):
        c = self.client()
        c.login("mia")  # any user's session can be unlocked by an administrator's credentials
        for kennung in (ADMIN, " chef@example.org "):
            r = self.sudo(c, kennung, ADMIN_PW)
            self.assertEqual((r.status, r.body), (200, b""))
        self.assertIsNone(r.header("Set-Cookie"))  # the session stays mia's
        r = c.post("/api/sudo/ende", {})
        self.assertEqual((r.status, r.body), (200, b""))
        r = c.get("/api/sudo/ende")  # without an unlock: still 200
        self.assertEqual((r.status, r.body), (200, b""))
        r = c.post("/api/sudo?benutzer=ovadmin&passwort=tulpenfeld", {})
        self.assertEqual(r.status, 200)

    def test_freischaltung_gilt_nur_fuer_diese_sitzung(self):
        gesperrt = "Bearbeiten gesperrt – als Admin über das Zahnrad freischalten.\n"
        kachel = {"label": "Wiki", "url": "https://wiki.example.org"}
        c, zweite = self.client(), self.client()
        c.login("mia")
        zweite.login("mia")
        self.assertEqual(c.post("/api/kachel", kachel, htmx=True).text, gesperrt)
        self.sudo(c, ADMIN, ADMIN_PW)
        r = c.post("/api/kachel", kachel, htmx=True)
        self.assertEqual(r.status, 200, r)
        self.assertEqual(zweite.post("/api/kachel", kachel, htmx=True).text, gesperrt)
        c.post("/api/sudo/ende", {})
        self.assertEqual(c.post("/api/kachel", kachel, htmx=True).text, gesperrt)

    def test_abgelehnt_und_gezaehlt(self):
        faelle = [("eigene Anmeldung ohne Admin-Rolle", "mia", ADMIN_PW),
                  ("falsches Passwort", ADMIN, "falsch"),
                  ("unbekannt", "niemand", ADMIN_PW),
                  ("leer", "", "")]
        for name, kennung, pw in faelle:
            with self.subTest(name):
                c = self.client()
                c.login("mia")
                r = self.sudo(c, kennung, pw)
                self.assertEqual((r.status, r.text), (401, "Keine Admin-Berechtigung.\n"))
                self.assertEqual(r.header("Content-Type"), "text/plain; charset=utf-8")
                self.assertEqual(r.header("X-Content-Type-Options"), "nosniff")
                # The same client is now locked, for unlocks and sign-ins alike.
                r = self.sudo(c, ADMIN, ADMIN_PW)
                self.assertEqual((r.status, r.text), (429, "Zu viele Versuche – bitte 15 Sekunden warten.\n"))
                r = c.post("/api/auth/login", {"benutzer": ADMIN, "passwort": ADMIN_PW}, htmx=True)
                self.assertRegex(r.text, SPERRE)
        self.assertNotIn("Login fehlgeschlagen", self.portal.log())

    def test_nach_fehlgeschlagener_anmeldung_gesperrt(self):
        c = self.client()
        c.login("mia")
        r = c.post("/api/auth/login", {"benutzer": ADMIN, "passwort": "falsch"})
        self.assertIn(FALSCH, r.text)
        r = self.sudo(c, ADMIN, ADMIN_PW)
        self.assertEqual(r.status, 429)

    def test_nur_angemeldet(self):
        r = self.client().post("/api/sudo", {"benutzer": ADMIN, "passwort": ADMIN_PW})
        self.assertEqual((r.status, r.header("Location")), (303, "/login"))


class ClientKeyTest(PortalTest):
    """Loopback is the trusted proxy here: its forwarding headers name the client."""

    def fehlschlag(self, headers):
        c = self.client()
        r = c.post("/api/auth/login", {"benutzer": "kk", "passwort": "x"}, headers=headers)
        self.assertIn(FALSCH, r.text)
        return self.portal.log().splitlines()[-1]

    def test_weitergeleitete_adresse(self):
        faelle = [({"X-Forwarded-For": " 203.0.113.9 , 10.0.0.1"}, "203.0.113.9"),
                  ({"X-Forwarded-For": None, "X-Real-IP": "198.51.100.4"}, "198.51.100.4"),
                  ({"X-Forwarded-For": "203.0.113.10", "X-Real-IP": "198.51.100.5"}, "203.0.113.10"),
                  ({"X-Forwarded-For": None}, "127.0.0.1")]
        for headers, ip in faelle:
            with self.subTest(ip=ip):
                self.assertTrue(self.fehlschlag(headers).endswith(f'kennung="kk" ip={ip} (Fehlversuch 1)'),
                                self.portal.log())


class UntrustedPeerTest(PortalTest):
    """With a trusted proxy elsewhere, loopback is an ordinary client: headers count for nothing."""

    CONFIG = {"trustedProxies": "10.9.9.9"}

    def test_schluessel_ist_die_gegenstelle(self):
        a = self.client(ip="203.0.113.1")
        r = a.post("/api/auth/login", {"benutzer": ADMIN, "passwort": "falsch"},
                   headers={"X-Real-IP": "198.51.100.1"})
        self.assertIn(FALSCH, r.text)
        self.assertIn('kennung="ovadmin" ip=127.0.0.1 (Fehlversuch 1)', self.portal.log())
        # Another forwarded address from the same peer is the same client.
        for headers in ({"X-Forwarded-For": "203.0.113.2"}, {"X-Forwarded-For": None, "X-Real-IP": "198.51.100.2"}):
            r = self.client().post("/api/auth/login", {"benutzer": ADMIN, "passwort": ADMIN_PW}, headers=headers)
            self.assertRegex(fehlerbox(r.text), SPERRE)


class AuthentikTest(PortalTest):
    CONFIG = {"authModus": "authentik"}

    def test_login_seite_und_logout(self):
        self.assertNotIn("angelegt", self.portal.log())  # no local administrator in this mode
        c = self.client()
        r = c.get("/login")
        self.assertEqual((r.status, r.header("Location")), (303, "/"))
        # Admitted by the forwarded user, without any session cookie.
        r = c.get("/logout", headers={"X-Authentik-Username": "mia"})
        self.assertEqual((r.status, r.header("Location")), (303, "/login"))
        self.assertEqual(r.header_alle("Set-Cookie"), [LOESCHEN])
        r = c.post("/api/sudo/ende", {}, headers={"X-Authentik-Username": "mia"})
        self.assertEqual((r.status, r.body), (200, b""))


class InitAdminTest(unittest.TestCase):
    ENGINE = "sqlite"

    def setUp(self):
        if self.ENGINE == "postgres":
            from portal import postgres_pflicht
            postgres_pflicht(self)

    def portal(self, env=None, starten=True):
        p = Portal(env=env, engine=self.ENGINE, starten=starten)
        self.addCleanup(p.close)
        return p

    def test_erster_und_zweiter_start(self):
        p = self.portal()
        log = p.log()
        zeilen = [z for z in log.splitlines() if "👤 Admin" in z]
        self.assertEqual(len(zeilen), 1, log)
        self.assertRegex(zeilen[0], r'^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} 👤 Admin "ovadmin" angelegt \(.+\)$')
        self.assertNotIn(ADMIN_PW, log)
        self.assertEqual(testdb.sql(p, "SELECT rolle, email, pw_aendern FROM benutzer WHERE name = 'ovadmin'"),
                         [["admin", "", "0"]])
        board = testdb.sql(p, "SELECT config FROM board WHERE benutzer = 'ovadmin'")
        self.assertEqual(len(board), 1)
        self.assertTrue(board[0][0].startswith("[{"), board)
        c = p.client()
        c.login()
        self.assertNotEqual(c.get("/passwort-aendern").header("Location"), "/passwort-aendern")

        hash_vorher = testdb.sql(p, "SELECT passwort_hash FROM benutzer")
        p.neustart()
        self.assertNotIn("👤", p.log())
        self.assertEqual(testdb.sql(p, "SELECT passwort_hash FROM benutzer"), hash_vorher)

    def test_umgebung_und_bestehendes_konto(self):
        p = self.portal(env={"ADMIN_BENUTZER": "chef", "ADMIN_PASSWORT": "eigenes Geheimnis"})
        self.assertIn('👤 Admin "chef" angelegt', p.log())
        self.assertNotIn("eigenes Geheimnis", p.log())
        p.client().login("chef", "eigenes Geheimnis")
        self.assertEqual(testdb.sql(p, "SELECT name FROM benutzer"), [["chef"]])

        # An account of that name that is not an administrator stays what it is.
        testdb.sql(p, "UPDATE benutzer SET rolle = 'user' WHERE name = 'chef'")
        p.env["ADMIN_PASSWORT"] = "anderes"
        p.neustart()
        self.assertNotIn("👤", p.log())
        self.assertEqual(testdb.sql(p, "SELECT rolle FROM benutzer WHERE name = 'chef'"), [["user"]])
        p.client().login("chef", "eigenes Geheimnis")

    def test_zu_langes_passwort_beendet_den_start(self):
        p = self.portal(env={"ADMIN_PASSWORT": "p" * 73}, starten=False)
        p.start(warten=False)
        self.assertEqual(p.warte_ende(), 1)
        self.assertRegex(p.log(), r"\d{2}:\d{2}:\d{2} auth init: bcrypt: password length exceeds 72 bytes\n$")
        self.assertNotIn("p" * 73, p.log())


class InitAdminTestPostgres(InitAdminTest):
    ENGINE = "postgres"


if __name__ == "__main__":
    unittest.main()
