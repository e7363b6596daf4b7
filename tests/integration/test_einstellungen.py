"""The settings page and its test mail: what is stored, what the page shows (never the
SMTP password), who may use it, and the test mail as the SMTP server receives it."""
import html
import re
import unittest

import testdb
from portal import PortalTest
from smtppeer import SmtpPeer

SEITE = "/admin/einstellungen"
TEST = "/admin/einstellungen/test"
PUNKTE = "•••••••• – leer lassen = unverändert"
FREMD = (403, "Anfrage von fremder Seite abgelehnt.\n")


def feld(seite, name):
    """The <input> tag of the named field."""
    m = re.search(r'<input[^>]*\bname="%s"[^>]*>' % re.escape(name), seite)
    if not m:
        raise AssertionError("no field " + name)
    return m.group(0)


def wert(seite, name):
    m = re.search(r'\bvalue="([^"]*)"', feld(seite, name))
    return html.unescape(m.group(1)) if m else None


def platzhalter(seite, name):
    return html.unescape(re.search(r'\bplaceholder="([^"]*)"', feld(seite, name)).group(1))


class EinstellungenLeerTest(PortalTest):
    """A fresh database: no settings stored, no portal name configured."""

    def test_seite_ohne_einstellungen(self):
        r = self.admin().get(SEITE)
        self.assertEqual(r.status, 200)
        self.assertEqual(r.header("Content-Type"), "text/html; charset=utf-8")
        t = r.text
        self.assertIn("<title>Orvana-Portal – Einstellungen</title>", t)
        self.assertIn("Orvana-Portal · Einstellungen</h1>", t)
        self.assertIn('<a href="/">← Board</a>', t)
        self.assertIn('<script src="/static/htmx.min.js"></script>', t)
        self.assertIn("Portal-Name (Login &amp; Kopfzeile)", t)
        self.assertEqual(wert(t, "serviceName"), "Orvana-Portal")
        self.assertEqual(wert(t, "smtpPort"), "587")
        for k in ("smtpHost", "smtpUser", "smtpFrom", "adminMail"):
            self.assertEqual(wert(t, k), "", k)
        self.assertIsNone(wert(t, "smtpPass"))
        self.assertEqual(platzhalter(t, "smtpPass"), "Passwort")
        self.assertIn('autocomplete="new-password"', feld(t, "smtpPass"))
        self.assertIn('type="password"', feld(t, "smtpPass"))
        self.assertIn('autocomplete="off"', feld(t, "smtpUser"))
        self.assertEqual(platzhalter(t, "smtpPort"), "587 (STARTTLS) oder 465 (TLS)")
        formen = re.findall(r"<form ([^>]*)>", t)
        self.assertEqual(len(formen), 2)
        self.assertIn('method="post"', formen[0])
        self.assertIn('action="/admin/einstellungen"', formen[0])
        for a in ('hx-post="/admin/einstellungen/test"', 'hx-target="#test-status"', 'hx-swap="innerHTML"'):
            self.assertIn(a, formen[1])
        self.assertIn('type="email"', feld(t, "testAn"))
        self.assertIn('<div id="test-status"></div>', t)
        self.assertEqual(testdb.einstellungen(self.portal), {})  # showing stores nothing

    def test_testmail_ohne_smtp(self):
        r = self.admin().post(TEST, {"testAn": "chef@example.org"}, htmx=True)
        self.assertEqual((r.status, r.text), (200, '<div class="hinweis fehler">Fehler: SMTP nicht konfiguriert '
                                                   '(Admin → Einstellungen)</div>'))
        self.assertNotIn("email senden", self.portal.log())


class EinstellungenAuthentikTest(PortalTest):
    """Behind the authenticating proxy every request has the role "user"."""
    CONFIG = {"authModus": "authentik"}

    def test_immer_403(self):
        c = self.client()
        for methode, pfad in (("GET", SEITE), ("POST", SEITE), ("POST", TEST)):
            with self.subTest(methode=methode, pfad=pfad):
                r = c.request(methode, pfad, form={"smtpHost": "x", "testAn": "a@example.org"},
                              headers={"X-Authentik-Username": "ovadmin"})
                self.assertEqual((r.status, r.text), (403, "nur für Admins\n"))
        self.assertEqual(testdb.einstellungen(self.portal), {})


class EinstellungenTest(PortalTest):
    CONFIG = {"serviceName": "Konfig-Portal"}

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.peer = None
        if cls.portal is None:
            return
        cls.peer = SmtpPeer("--reject-rcpt", '"nein\\"<x>"@example.org')
        testdb.benutzer_anlegen(cls.portal, "mia")

    @classmethod
    def tearDownClass(cls):
        if cls.peer:
            cls.peer.close()
        super().tearDownClass()

    def setUp(self):
        super().setUp()
        self.peer.leeren()
        self.c = self.admin()

    def speichern(self, **werte):
        form = {"serviceName": "", "smtpHost": "127.0.0.1", "smtpPort": str(self.peer.port),
                "smtpUser": "portal", "smtpPass": "geheim", "smtpFrom": "portal@example.org", "adminMail": ""}
        form.update(werte)
        r = self.c.post(SEITE, form)
        self.assertEqual((r.status, r.header("Location")), (303, SEITE), r)
        return r

    def test_speichern_getrimmt_und_passwort(self):
        pw = "  Ge heim<&>\"' "
        self.speichern(serviceName="  Firma Blau \t", smtpHost=" smtp.example.org ", smtpPort=" 465 ",
                       smtpUser="\n konto@example.org ", smtpPass=pw, smtpFrom=" von@example.org ",
                       adminMail=" alarm@example.org\r\n")
        self.assertEqual(testdb.einstellungen(self.portal), {
            "serviceName": "Firma Blau", "smtpHost": "smtp.example.org", "smtpPort": "465",
            "smtpUser": "konto@example.org", "smtpPass": pw, "smtpFrom": "von@example.org",
            "adminMail": "alarm@example.org"})
        t = self.c.get(SEITE).text
        self.assertEqual([wert(t, k) for k in ("serviceName", "smtpHost", "smtpPort", "smtpUser", "smtpFrom",
                                               "adminMail")],
                         ["Firma Blau", "smtp.example.org", "465", "konto@example.org", "von@example.org",
                          "alarm@example.org"])
        self.assertEqual(platzhalter(t, "smtpPass"), PUNKTE)
        self.assertIsNone(wert(t, "smtpPass"))
        for form in (pw, pw.strip(), html.escape(pw.strip()), "Ge heim"):
            self.assertNotIn(form, t)

        # An empty password field keeps the stored password; a new one replaces it.
        self.speichern(smtpPass="")
        self.assertEqual(testdb.einstellungen(self.portal)["smtpPass"], pw)
        self.assertEqual(platzhalter(self.c.get(SEITE).text, "smtpPass"), PUNKTE)
        self.speichern(smtpPass="geheim")
        self.assertEqual(testdb.einstellungen(self.portal)["smtpPass"], "geheim")

        # A field missing from the form is stored empty; the port then shows 587.
        r = self.c.post(SEITE, {"smtpHost": "x.example.org"})
        self.assertEqual(r.status, 303)
        gespeichert = testdb.einstellungen(self.portal)
        self.assertEqual(gespeichert["smtpPort"], "")
        self.assertEqual(gespeichert["serviceName"], "")
        self.assertEqual(gespeichert["smtpPass"], "geheim")
        t = self.c.get(SEITE).text
        self.assertEqual(wert(t, "smtpPort"), "587")
        self.assertEqual(wert(t, "serviceName"), "Konfig-Portal")

    def test_nur_post_speichert(self):
        self.speichern(smtpHost="vorher.example.org")
        vorher = testdb.einstellungen(self.portal)
        for methode in ("GET", "PUT", "PATCH"):
            with self.subTest(methode=methode):
                if methode == "GET":
                    r = self.c.get(SEITE + "?smtpHost=nachher.example.org&serviceName=X")
                else:
                    r = self.c.request(methode, SEITE, form={"smtpHost": "nachher.example.org", "serviceName": "X"})
                self.assertEqual(r.status, 200)
                self.assertIn("<title>Konfig-Portal – Einstellungen</title>", r.text)
                self.assertEqual(testdb.einstellungen(self.portal), vorher)

    def test_nur_fuer_admins(self):
        mia = self.client()
        mia.login("mia")
        vorher = testdb.einstellungen(self.portal)
        for methode, pfad, form in (("GET", SEITE, None), ("POST", SEITE, {"smtpHost": "boese.example"}),
                                    ("POST", TEST, {"testAn": "mia@example.org"}),
                                    ("GET", TEST + "?testAn=mia@example.org", None)):
            with self.subTest(methode=methode, pfad=pfad):
                r = mia.request(methode, pfad, form=form)
                self.assertEqual((r.status, r.text), (403, "nur für Admins\n"))
                self.assertEqual(r.header("Content-Type"), "text/plain; charset=utf-8")
        self.assertEqual(testdb.einstellungen(self.portal), vorher)
        self.assertEqual(self.peer.nachrichten(), [])
        r = self.client().get(SEITE)  # nobody signed in: the gate sends to the sign-in page
        self.assertEqual((r.status, r.header("Location")), (303, "/login"))

    def test_testmail_kommt_an(self):
        self.speichern(serviceName="Firma Blau", smtpPass="geheim")
        r = self.c.post(TEST, {"testAn": "  chef@example.org "}, htmx=True)
        self.assertEqual((r.status, r.text), (200, '<div class="hinweis ok">Test-Mail an chef@example.org '
                                                   'gesendet ✓</div>'))
        self.assertEqual(r.header("Content-Type"), "text/html; charset=utf-8")
        (meta, msg, roh), = self.peer.nachrichten()
        self.assertEqual(meta["rcpt_tos"], ["chef@example.org"])
        self.assertEqual(meta["mail_from"], "portal@example.org")
        self.assertEqual(meta["login"], "portal")
        self.assertEqual(msg["Subject"], "Test-Mail von Firma Blau")
        self.assertEqual(msg["To"], "chef@example.org")
        self.assertTrue(roh.endswith("\r\n\r\nDies ist eine Test-Mail von Firma Blau.\r\n\r\n"
                                     "Wenn du sie liest, funktioniert der SMTP-Versand. ✓\r\n".encode()), roh)
        self.assertNotIn(b"geheim", roh)

    def test_testmail_fragmente(self):
        self.speichern(smtpPass="geheim")
        for an in ("", "   "):
            r = self.c.post(TEST, {"testAn": an}, htmx=True)
            self.assertEqual((r.status, r.text),
                             (200, '<div class="hinweis fehler">Bitte eine Empfänger-Adresse eingeben.</div>'))
        r = self.c.post(TEST, {}, htmx=True)
        self.assertIn("Bitte eine Empfänger-Adresse eingeben.", r.text)
        self.assertEqual(self.peer.nachrichten(), [])

        # The recipient is escaped in the success fragment ...
        for an, gezeigt in (("o'neil&co@example.org", "o&#39;neil&amp;co@example.org"),
                            ('"ja\\"<y>"@example.org', "&#34;ja\\&#34;&lt;y&gt;&#34;@example.org")):
            r = self.c.post(TEST, {"testAn": an}, htmx=True)
            self.assertEqual(r.text, '<div class="hinweis ok">Test-Mail an %s gesendet ✓</div>' % gezeigt)
        self.assertEqual([m[0]["rcpt_tos"] for m in self.peer.nachrichten()],
                         [["o'neil&co@example.org"], ['"ja\\"<y>"@example.org']])
        # ... and the server's refusal (quoting the recipient) in the error fragment.
        r = self.c.post(TEST, {"testAn": '"nein\\"<x>"@example.org'}, htmx=True)
        m = re.fullmatch(r'<div class="hinweis fehler">Fehler: (.*)</div>', r.text)
        self.assertIsNotNone(m, r.text)
        self.assertIn("550", m.group(1))
        self.assertIn("&lt;&#34;nein\\&#34;&lt;x&gt;&#34;@example.org&gt;", m.group(1))
        self.assertNotRegex(m.group(1), r'[<>"]')
        self.assertEqual(len(self.peer.nachrichten()), 2)
        self.assertNotIn("email senden", self.portal.log())

        # A wrong stored password: the server's refusal is reported, nothing is sent.
        self.speichern(smtpPass="falsch")
        r = self.c.post(TEST, {"testAn": "chef@example.org"}, htmx=True)
        self.assertTrue(r.text.startswith('<div class="hinweis fehler">Fehler: 535'), r.text)
        self.assertEqual(len(self.peer.nachrichten()), 2)

    def test_fremde_seite(self):
        self.speichern(smtpPass="geheim", serviceName="Vorher")
        vorher = testdb.einstellungen(self.portal)
        for h in ({"Sec-Fetch-Site": "cross-site"}, {"Sec-Fetch-Site": "same-site"},
                  {"Origin": "https://boese.example"}):
            with self.subTest(headers=h):
                r = self.c.post(TEST, {"testAn": "chef@example.org"}, headers=h, htmx=True)
                self.assertEqual((r.status, r.text), FREMD)
                r = self.c.get(TEST + "?testAn=chef@example.org", headers=h)  # any method
                self.assertEqual((r.status, r.text), FREMD)
                r = self.c.post(SEITE, {"serviceName": "Gekapert", "smtpHost": "boese.example"}, headers=h)
                self.assertEqual((r.status, r.text), FREMD)
        self.assertEqual(self.peer.nachrichten(), [])
        self.assertEqual(testdb.einstellungen(self.portal), vorher)
        # The portal's own pages pass.
        r = self.c.post(TEST, {"testAn": "chef@example.org"}, htmx=True,
                        headers={"Sec-Fetch-Site": "same-origin", "Origin": self.portal.url("")})
        self.assertIn("gesendet ✓", r.text)

    def test_portalname_auf_der_naechsten_seite(self):
        self.speichern(serviceName="Blau & Co <Portal>")
        erwartet = "Blau &amp; Co &lt;Portal&gt;"
        t = self.c.get(SEITE).text
        self.assertIn("<title>%s – Einstellungen</title>" % erwartet, t)
        self.assertIn("%s · Einstellungen</h1>" % erwartet, t)
        self.assertEqual(wert(t, "serviceName"), "Blau & Co <Portal>")
        self.assertIn("<title>%s – E-Mail</title>" % erwartet, self.c.get("/email").text)
        self.c.post(TEST, {"testAn": "chef@example.org"}, htmx=True)
        (_, msg, _), = self.peer.nachrichten()
        self.assertEqual(msg["Subject"], "Test-Mail von Blau & Co <Portal>")
        # Saved empty, the configured name applies again.
        self.speichern(serviceName="   ")
        self.assertIn("<title>Konfig-Portal – E-Mail</title>", self.c.get("/email").text)

    def test_speichern_schlaegt_fehl(self):
        # A store the database refuses must not look saved.
        if self.ENGINE == "postgres":
            ausloeser = """
                CREATE FUNCTION nein() RETURNS trigger LANGUAGE plpgsql AS
                  $$ BEGIN IF NEW.wert = 'kaputt' THEN RAISE EXCEPTION 'speicher voll'; END IF; RETURN NEW; END $$;
                CREATE TRIGGER nein BEFORE INSERT OR UPDATE ON einstellung FOR EACH ROW EXECUTE FUNCTION nein();"""
            weg = "DROP TRIGGER nein ON einstellung; DROP FUNCTION nein();"
        else:
            ausloeser = """
                CREATE TRIGGER nein_i BEFORE INSERT ON einstellung WHEN NEW.wert = 'kaputt'
                  BEGIN SELECT RAISE(ABORT, 'speicher voll'); END;
                CREATE TRIGGER nein_u BEFORE UPDATE ON einstellung WHEN NEW.wert = 'kaputt'
                  BEGIN SELECT RAISE(ABORT, 'speicher voll'); END;"""
            weg = "DROP TRIGGER nein_i; DROP TRIGGER nein_u;"
        testdb.sql(self.portal, ausloeser)
        self.addCleanup(testdb.sql, self.portal, weg)
        r = self.c.post(SEITE, {"serviceName": "Neu", "smtpHost": "kaputt"})
        self.assertEqual((r.status, r.text), (500, "interner Fehler\n"))
        self.assertIn("einstellung speichern (smtpHost): ", self.portal.log())
        self.assertIn("speicher voll", self.portal.log())


class EinstellungenPostgresTest(EinstellungenTest):
    ENGINE = "postgres"


if __name__ == "__main__":
    unittest.main()
