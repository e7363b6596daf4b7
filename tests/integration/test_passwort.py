"""The forced password change and the password reset by e-mail."""
import hashlib
import re
import time
import unittest

import testdb
from portal import ADMIN, ADMIN_PW, PortalTest
from smtppeer import SmtpPeer

ZU_KURZ = "Passwort zu kurz (mindestens 6 Zeichen)."
NEUTRAL = "Falls ein Konto mit dieser E-Mail existiert, wurde ein Link zum Zurücksetzen verschickt."
UNGUELTIG = "Dieser Link ist ungültig oder abgelaufen."


def felder(html):
    """The inputs of the page's form as {name: tag}."""
    return {re.search(r'name="([^"]+)"', t).group(1): t for t in re.findall(r"<input [^>]*>", html)}


def anmelden_moeglich(portal, name, pw):
    r = portal.client().post("/api/auth/login", {"benutzer": name, "passwort": pw})
    return r.status == 303


class AendernTest(PortalTest):
    def konto(self, name, markiert=True):
        testdb.sql(self.portal, f"DELETE FROM benutzer WHERE name = '{name}'")
        testdb.benutzer_anlegen(self.portal, name)
        testdb.sql(self.portal, f"UPDATE benutzer SET pw_aendern = {int(markiert)} WHERE name = '{name}'")
        c = self.client()
        c.login(name)
        return c

    def mark(self, name):
        return testdb.sql(self.portal, f"SELECT pw_aendern FROM benutzer WHERE name = '{name}'")[0][0]

    def test_seite(self):
        c = self.konto("seite", markiert=False)  # open without the mark too, same page
        r = c.get("/passwort-aendern")
        self.assertEqual((r.status, r.header("Content-Type")), (200, "text/html; charset=utf-8"))
        t = r.text
        self.assertTrue(t.startswith('<!doctype html>\n<html lang="de">'))
        self.assertIn("<title>Orvana-Portal – Passwort ändern</title>", t)
        self.assertIn('url("/static/login-bg.jpg")', t)
        self.assertNotIn("htmx", t)
        self.assertRegex(t, r'<form action="/passwort-aendern" method="post">')
        self.assertIn("<h1>Orvana-Portal</h1>", t)
        self.assertIn("Passwort ändern</p>", t)
        self.assertIn("Bitte vergib zur ersten Anmeldung ein eigenes Passwort.", t)
        self.assertNotIn('class="fehler"', t)
        f = felder(t)
        self.assertEqual(set(f), {"passwort", "passwort2"})
        for attr in ('type="password"', 'placeholder="Neues Passwort (min. 6 Zeichen)"', "required", "autofocus",
                     'autocomplete="new-password"'):
            self.assertIn(attr, f["passwort"])
        for attr in ('type="password"', 'placeholder="Neues Passwort wiederholen"', "required",
                     'autocomplete="new-password"'):
            self.assertIn(attr, f["passwort2"])
        self.assertIn('<button type="submit">Speichern und fortfahren</button>', t)
        self.assertIn('<a href="/logout">Abmelden</a>', t)

    def test_gate_und_erfolgreicher_wechsel(self):
        c = self.konto("lena")
        andere = self.client()
        andere.login("lena")
        for pfad in ("/", "/api/kachel/grid", "/profil"):
            r = c.get(pfad)
            self.assertEqual((r.status, r.header("Location")), (303, "/passwort-aendern"), pfad)
        self.assertEqual(c.get("/static/login-bg.jpg").status, 200)
        self.assertEqual(c.get("/passwort-aendern").status, 200)

        r = c.post("/passwort-aendern", {"passwort": "äöüßäö", "passwort2": "äöüßäö"})  # 6 characters
        self.assertEqual((r.status, r.header("Location")), (303, "/"))
        self.assertNotEqual(c.get("/").header("Location"), "/passwort-aendern")
        self.assertEqual(self.mark("lena"), "0")
        self.assertTrue(anmelden_moeglich(self.portal, "lena", "äöüßäö"))
        self.assertFalse(anmelden_moeglich(self.portal, "lena", ADMIN_PW))
        # A session opened while the mark was set keeps it.
        self.assertEqual(andere.get("/").header("Location"), "/passwort-aendern")

    def test_abgelehnte_eingaben(self):
        c = self.konto("ole")
        faelle = [("äöüßä", "äöüßä", ZU_KURZ),               # five characters, ten bytes
                  ("kurz", "ganz anders", ZU_KURZ),           # length is checked first
                  ("", "", ZU_KURZ),
                  ("geheim1", "geheim2", "Die Passwörter stimmen nicht überein."),
                  ("geheim1", "geheim1 ", "Die Passwörter stimmen nicht überein.")]
        for pw, pw2, meldung in faelle:
            with self.subTest(pw=pw, pw2=pw2):
                r = c.post("/passwort-aendern", {"passwort": pw, "passwort2": pw2})
                self.assertEqual(r.status, 200)
                self.assertIn(f'<div class="fehler">{meldung}</div>', r.text)
                self.assertIn("<title>Orvana-Portal – Passwort ändern</title>", r.text)

        # Too long for bcrypt: a server error, and nothing changes.
        lang = "ä" * 37  # 37 characters, 74 bytes
        r = c.post("/passwort-aendern", {"passwort": lang, "passwort2": lang})
        self.assertEqual((r.status, r.text, r.header("Content-Type")),
                         (500, "interner Fehler\n", "text/plain; charset=utf-8"))
        self.assertEqual(self.mark("ole"), "1")
        self.assertEqual(c.get("/").header("Location"), "/passwort-aendern")
        self.assertTrue(anmelden_moeglich(self.portal, "ole", ADMIN_PW))

        # Any other method shows the form and changes nothing.
        r = c.request("PUT", "/passwort-aendern?passwort=abcdefg&passwort2=abcdefg")
        self.assertEqual(r.status, 200)
        self.assertNotIn('class="fehler"', r.text)
        self.assertEqual(self.mark("ole"), "1")

    def test_nicht_angemeldet(self):
        r = self.client().post("/passwort-aendern", {"passwort": "abcdefg", "passwort2": "abcdefg"})
        self.assertEqual((r.status, r.header("Location")), (303, "/login"))


class AendernTestPostgres(AendernTest):
    ENGINE = "postgres"


class ResetTest(PortalTest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.peer = SmtpPeer()
        if cls.portal:
            for k, v in {"smtpHost": "127.0.0.1", "smtpPort": str(cls.peer.port), "smtpUser": "portal",
                         "smtpPass": "geheim", "smtpFrom": "portal@example.org"}.items():
                testdb.sql(cls.portal, f"INSERT INTO einstellung (schluessel, wert) VALUES ('{k}', '{v}')")

    @classmethod
    def tearDownClass(cls):
        cls.peer.close()
        super().tearDownClass()

    def setUp(self):
        super().setUp()
        self.peer.leeren()

    def konto(self, name, email):
        testdb.sql(self.portal, f"DELETE FROM benutzer WHERE name = '{name}'")
        testdb.benutzer_anlegen(self.portal, name)
        testdb.sql(self.portal, f"UPDATE benutzer SET email = '{email}' WHERE name = '{name}'")

    def anfordern(self, eingabe, headers=None):
        r = self.client().post("/passwort-vergessen", {"email": eingabe}, headers=headers)
        self.assertEqual((r.status, r.header("Content-Type")), (200, "text/html; charset=utf-8"))
        self.assertIn(f'<div class="ok">{NEUTRAL}</div>', r.text)
        self.assertNotIn('name="email"', r.text)
        return r

    def link(self, anzahl=1):
        """The link of the last of `anzahl` reset mails (the mail is sent within the request)."""
        mails = self.peer.nachrichten()
        self.assertEqual(len(mails), anzahl, mails)
        text = mails[-1][1].get_content()
        return re.search(r"^(\S+/passwort-neu\?token=([0-9a-f]{64}))\r?$", text, re.M).groups()

    def test_seite_vergessen(self):
        r = self.client().get("/passwort-vergessen")
        self.assertEqual(r.status, 200)
        t = r.text
        self.assertTrue(t.startswith('<!doctype html>\n<html lang="de">'))
        self.assertIn("<title>Orvana-Portal – Passwort vergessen</title>", t)
        self.assertIn('url("/static/login-bg.jpg")', t)
        self.assertIn('<form action="/passwort-vergessen" method="post">', t)
        self.assertIn("<h1>Orvana-Portal</h1>", t)
        self.assertIn("Passwort vergessen</p>", t)
        f = felder(t)
        self.assertEqual(set(f), {"email"})
        for attr in ('type="email"', 'placeholder="Deine Login-E-Mail"', "required", "autofocus"):
            self.assertIn(attr, f["email"])
        self.assertIn('<button type="submit">Link senden</button>', t)
        self.assertIn('<a href="/login">← zurück zum Login</a>', t)
        self.assertNotIn('class="ok"', t)

    def test_ablauf_ende_zu_ende(self):
        self.konto("paul", "paul@example.org")
        vorher = int(time.time())
        self.anfordern("  paul@example.org ")
        nachher = int(time.time())
        meta, msg, _ = self.peer.nachrichten()[0]
        self.assertEqual(meta["rcpt_tos"], ["paul@example.org"])
        self.assertEqual(msg["Subject"], "Orvana-Portal: Passwort zurücksetzen")
        link, token = self.link()
        self.assertEqual(link, f"http://127.0.0.1:{self.portal.port}/passwort-neu?token={token}")
        self.assertEqual(msg.get_content().replace("\r\n", "\n"),
                         "Hallo paul,\n\nzum Zurücksetzen deines Passworts bei Orvana-Portal öffne diesen Link "
                         f"(1 Stunde gültig):\n\n{link}\n\nWenn du das nicht angefordert hast, ignoriere diese E-Mail.\n"
                         "\n")  # the message ends with the body and CR LF

        # Only the digest is stored, with an end one hour ahead in Unix seconds.
        rows = testdb.sql(self.portal, "SELECT token, benutzer, ablauf FROM reset_token WHERE benutzer = 'paul'")
        self.assertEqual(len(rows), 1)
        self.assertEqual(rows[0][:2], [hashlib.sha256(token.encode()).hexdigest(), "paul"])
        self.assertTrue(vorher + 3600 <= int(rows[0][2]) <= nachher + 3600, rows)

        c = self.client()
        r = c.get(f"/passwort-neu?token={token}")
        self.assertEqual(r.status, 200)
        self.assertIn("<title>Orvana-Portal – Neues Passwort</title>", r.text)
        self.assertIn('<form action="/passwort-neu" method="post">', r.text)
        f = felder(r.text)
        self.assertEqual(set(f), {"token", "passwort"})
        self.assertIn(f'type="hidden" name="token" value="{token}"', f["token"])
        for attr in ('type="password"', 'placeholder="Neues Passwort (min. 6 Zeichen)"', "required", "autofocus"):
            self.assertIn(attr, f["passwort"])
        self.assertIn('<button type="submit">Speichern</button>', r.text)
        self.assertNotIn('class="fehler"', r.text)

        # Too short: the form comes back with the token, which stays usable.
        r = c.post("/passwort-neu", {"token": token, "passwort": "kurz"})
        self.assertIn(f'<div class="fehler">{ZU_KURZ}</div>', r.text)
        self.assertIn(f'value="{token}"', r.text)
        # Too long for bcrypt: a server error, token kept.
        r = c.post("/passwort-neu", {"token": token, "passwort": "x" * 73})
        self.assertEqual((r.status, r.text), (500, "interner Fehler\n"))

        r = c.post("/passwort-neu", {"token": token, "passwort": "neues Passwort"})
        self.assertEqual((r.status, r.header("Location")), (303, "/login"))
        self.assertIsNone(r.header("Set-Cookie"))  # not signed in
        self.assertTrue(anmelden_moeglich(self.portal, "paul", "neues Passwort"))
        self.assertFalse(anmelden_moeglich(self.portal, "paul", ADMIN_PW))
        self.assertEqual(testdb.sql(self.portal, "SELECT count(*) FROM reset_token WHERE benutzer = 'paul'"), [["0"]])

        # The link works once.
        r = c.get(f"/passwort-neu?token={token}")
        self.assertIn(f'<div class="fehler">{UNGUELTIG}</div>', r.text)
        self.assertIn('<a href="/passwort-vergessen">Neuen Link anfordern</a>', r.text)
        self.assertNotIn('name="passwort"', r.text)
        r = c.post("/passwort-neu", {"token": token, "passwort": "noch ein Passwort"})
        self.assertIn('<div class="fehler">Link ungültig oder abgelaufen.</div>', r.text)
        self.assertTrue(anmelden_moeglich(self.portal, "paul", "neues Passwort"))

    def test_zwei_links_gelten_beide_und_die_marke_bleibt(self):
        self.konto("rita", "rita@example.org")
        testdb.sql(self.portal, "UPDATE benutzer SET pw_aendern = 1 WHERE name = 'rita'")
        self.anfordern("rita@example.org")
        _, erster = self.link(1)
        self.anfordern("rita@example.org")
        _, zweiter = self.link(2)
        self.assertNotEqual(erster, zweiter)
        for token, pw in ((erster, "erstes Passwort"), (zweiter, "zweites Passwort")):
            r = self.client().post("/passwort-neu", {"token": token, "passwort": pw})
            self.assertEqual(r.status, 303)
        c = self.client()
        c.login("rita", "zweites Passwort")
        self.assertEqual(c.get("/").header("Location"), "/passwort-aendern")

    def test_abgelaufener_link(self):
        self.konto("ulf", "ulf@example.org")
        self.anfordern("ulf@example.org")
        _, token = self.link()
        digest = hashlib.sha256(token.encode()).hexdigest()
        testdb.sql(self.portal, f"UPDATE reset_token SET ablauf = {int(time.time()) - 1} WHERE token = '{digest}'")
        r = self.client().get(f"/passwort-neu?token={token}")
        self.assertIn(f'<div class="fehler">{UNGUELTIG}</div>', r.text)
        self.assertEqual(testdb.sql(self.portal, f"SELECT count(*) FROM reset_token WHERE token = '{digest}'"), [["0"]])
        r = self.client().post("/passwort-neu", {"token": token, "passwort": "neues Passwort"})
        self.assertIn("Link ungültig oder abgelaufen.", r.text)

        # A later request for a link clears expired rows of everybody.
        self.anfordern("ulf@example.org")
        _, neu = self.link(2)
        testdb.sql(self.portal, f"UPDATE reset_token SET ablauf = {int(time.time()) - 5}")
        self.anfordern("ulf@example.org")
        self.assertEqual(testdb.sql(self.portal, "SELECT count(*) FROM reset_token"), [["1"]])

    def test_falsche_token(self):
        for token in ("", "abc", "0" * 64, "<script>"):
            with self.subTest(token=token):
                r = self.client().get("/passwort-neu?token=" + token)
                self.assertEqual(r.status, 200)
                self.assertIn(f'<div class="fehler">{UNGUELTIG}</div>', r.text)
                self.assertNotIn("<script>", r.text)
                r = self.client().post("/passwort-neu", {"token": token, "passwort": "neues Passwort"})
                self.assertIn('<div class="fehler">Link ungültig oder abgelaufen.</div>', r.text)

    def test_neutrale_antwort_ohne_mail(self):
        self.konto("vera", "vera@example.org")
        for eingabe in ("", "   ", "niemand@example.org", "Vera@example.org", "vera@example.org\nBcc: x@example.org"):
            with self.subTest(eingabe=eingabe):
                self.anfordern(eingabe)
        self.assertEqual(self.peer.nachrichten(), [])
        r = self.client().request("GET", "/passwort-vergessen?email=vera@example.org")
        self.assertNotIn('class="ok"', r.text)  # only a post asks for a link
        self.assertEqual(self.peer.nachrichten(), [])

    def test_kontoname_als_eingabe(self):
        # The link goes to the address stored with the account, not to the typed name.
        self.konto("wim", "wim@example.org")
        self.anfordern("wim")
        self.assertEqual(self.peer.nachrichten()[0][0]["rcpt_tos"], ["wim@example.org"])
        self.konto("ohneadresse", "")
        self.anfordern("ohneadresse")
        self.assertEqual(len(self.peer.nachrichten()), 1)
        self.assertIn('reset-mail: keine E-Mail-Adresse für "ohneadresse" hinterlegt', self.portal.log())

    def test_link_vom_vertrauten_proxy(self):
        self.konto("xaver", "xaver@example.org")
        faelle = [({"X-Forwarded-Host": "intranet.example", "X-Forwarded-Proto": "https"}, "https://intranet.example"),
                  ({"X-Forwarded-Host": "intranet.example"}, "http://intranet.example"),
                  ({"X-Forwarded-Proto": "HTTPS"}, f"http://127.0.0.1:{self.portal.port}")]
        for i, (headers, basis) in enumerate(faelle, 1):
            with self.subTest(basis=basis):
                self.anfordern("xaver@example.org", headers=headers)
                link, token = self.link(i)
                self.assertEqual(link, f"{basis}/passwort-neu?token={token}")


class ResetTestPostgres(ResetTest):
    ENGINE = "postgres"


class ResetOhneSmtpTest(PortalTest):
    def test_versandfehler_geloggt_antwort_neutral(self):
        testdb.sql(self.portal, "UPDATE benutzer SET email = 'admin@example.org' WHERE name = 'ovadmin'")
        r = self.client().post("/passwort-vergessen", {"email": "admin@example.org"})
        self.assertIn(f'<div class="ok">{NEUTRAL}</div>', r.text)
        self.assertIn("reset-mail: SMTP nicht konfiguriert", self.portal.log())
        # The token was stored all the same.
        self.assertEqual(testdb.sql(self.portal, "SELECT benutzer FROM reset_token"), [[ADMIN]])


class ResetLinkBasisTest(PortalTest):
    """Links from the configured base; forwarded hosts of untrusted peers never count."""

    CONFIG = {"trustedProxies": "10.9.9.9"}

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.peer = SmtpPeer()
        for k, v in {"smtpHost": "127.0.0.1", "smtpPort": str(cls.peer.port), "smtpUser": "portal",
                     "smtpPass": "geheim"}.items():
            testdb.sql(cls.portal, f"INSERT INTO einstellung (schluessel, wert) VALUES ('{k}', '{v}')")
        testdb.sql(cls.portal, "UPDATE benutzer SET email = 'admin@example.org' WHERE name = 'ovadmin'")

    @classmethod
    def tearDownClass(cls):
        cls.peer.close()
        super().tearDownClass()

    def letzter_link(self):
        text = self.peer.nachrichten()[-1][1].get_content()
        return re.search(r"^(\S+)/passwort-neu\?token=[0-9a-f]{64}\r?$", text, re.M).group(1)

    def test_host_aus_der_anfrage(self):
        self.client().post("/passwort-vergessen", {"email": "admin@example.org"},
                           headers={"X-Forwarded-Host": "boese.example", "X-Forwarded-Proto": "https"})
        self.assertEqual(self.letzter_link(), f"https://127.0.0.1:{self.portal.port}")
        self.client().post("/passwort-vergessen", {"email": "admin@example.org"},
                           headers={"X-Forwarded-Host": "boese.example", "Host": "portal.intern"})
        self.assertEqual(self.letzter_link(), "http://portal.intern")

    def test_konfigurierte_basis(self):
        self.portal.stop()
        self.portal.config["basisURL"] = "https://portal.example.org/"
        self.portal.config_schreiben()
        self.portal.start()
        try:
            self.client().post("/passwort-vergessen", {"email": "admin@example.org"},
                               headers={"X-Forwarded-Host": "boese.example", "Host": "anders.example"})
            self.assertEqual(self.letzter_link(), "https://portal.example.org")
        finally:
            del self.portal.config["basisURL"]
            self.portal.config_schreiben()
            self.portal.neustart()


if __name__ == "__main__":
    unittest.main()
