"""The mail page: the form, the result fragments and the message as the SMTP server
receives it."""
import re
import unittest

import testdb
from portal import PortalTest
from smtppeer import SmtpPeer

FEHLT = '<div class="hinweis fehler">Empfänger fehlt.</div>'


class EmailTest(PortalTest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.peer = SmtpPeer("--reject-rcpt", "abgelehnt'&co@example.org")
        admin = cls.portal.client()
        admin.login()
        r = admin.post("/admin/einstellungen", {
            "smtpHost": "127.0.0.1", "smtpPort": str(cls.peer.port), "smtpUser": "portal",
            "smtpPass": "geheim", "smtpFrom": "portal@example.org"})
        assert r.status == 303, r
        testdb.benutzer_anlegen(cls.portal, "mia")

    @classmethod
    def tearDownClass(cls):
        cls.peer.close()
        super().tearDownClass()

    def setUp(self):
        super().setUp()
        self.peer.leeren()
        self.mia = self.client()
        self.mia.login("mia")

    def test_seite(self):
        r = self.mia.get("/email")
        self.assertEqual(r.status, 200)
        self.assertEqual(r.header("Content-Type"), "text/html; charset=utf-8")
        t = r.text
        self.assertTrue(t.startswith("<!doctype html>\n<html lang=\"de\">"), t[:60])
        self.assertIn("<title>Orvana-Portal – E-Mail</title>", t)
        self.assertIn("Orvana-Portal · E-Mail</h1>", t)
        self.assertIn('<a href="/">← Board</a>', t)
        self.assertIn('<script src="/static/htmx.min.js"></script>', t)
        form = re.search(r"<form ([^>]*)>", t).group(1)
        self.assertIn('hx-post="/api/email"', form)
        self.assertIn('hx-target="#status"', form)
        self.assertIn('hx-swap="innerHTML"', form)
        self.assertNotIn("action=", form)
        self.assertRegex(t, r'<input[^>]*name="an"[^>]*type="email"[^>]*required')
        self.assertRegex(t, r'<input[^>]*name="betreff"[^>]*placeholder="Betreff"')
        self.assertRegex(t, r'<textarea[^>]*name="text"[^>]*placeholder="Deine Nachricht …"')
        self.assertRegex(t, r'<button type="submit">Senden</button>\s*<div id="status"></div>')

    def test_gesendete_nachricht(self):
        # Recipient and subject are trimmed; the body keeps its blanks, a lone dot line
        # and bare line feeds (which arrive as CR LF).
        text = "  Hallo Team,\n.\nzweite Zeile mit Umlauten äöü  "
        r = self.mia.post("/api/email", {"an": "  kunde@example.org \t", "betreff": "  Grüße aus dem Portal  ",
                                         "text": text}, htmx=True)
        self.assertEqual(r.status, 200)
        self.assertEqual(r.header("Content-Type"), "text/html; charset=utf-8")
        self.assertEqual(r.text, '<div class="hinweis ok">E-Mail an kunde@example.org gesendet ✓</div>')
        msgs = self.peer.nachrichten()
        self.assertEqual(len(msgs), 1)
        meta, msg, roh = msgs[0]
        self.assertEqual(meta["rcpt_tos"], ["kunde@example.org"])
        self.assertEqual(meta["mail_from"], "portal@example.org")
        self.assertEqual(meta["login"], "portal")
        self.assertEqual(msg["To"], "kunde@example.org")
        self.assertEqual(msg["From"], "portal@example.org")
        self.assertEqual(msg["Subject"], "Grüße aus dem Portal")
        kopf, _, koerper = roh.partition(b"\r\n\r\n")
        self.assertIn("Subject: Grüße aus dem Portal\r\n".encode(), kopf + b"\r\n")
        self.assertEqual(koerper, text.replace("\n", "\r\n").encode() + b"\r\n")
        # The signed-in user's name is not part of the message.
        self.assertNotIn(b"mia", roh)

    def test_werte_aus_der_query(self):
        r = self.mia.get("/api/email?an=query%40example.org&betreff=Q&text=aus+der+Query")
        self.assertEqual(r.text, '<div class="hinweis ok">E-Mail an query@example.org gesendet ✓</div>')
        (meta, msg, roh), = self.peer.nachrichten()
        self.assertEqual(meta["rcpt_tos"], ["query@example.org"])
        self.assertEqual(msg["Subject"], "Q")
        self.assertTrue(roh.endswith(b"\r\n\r\naus der Query\r\n"), roh)

    def test_empfaenger_fehlt(self):
        for form in ({"an": "", "betreff": "x", "text": "y"}, {"an": "  \t ", "text": "y"}, {"text": "y"}):
            with self.subTest(form=form):
                r = self.mia.post("/api/email", form, htmx=True)
                self.assertEqual((r.status, r.text), (200, FEHLT))
        self.assertEqual(self.peer.nachrichten(), [])

    def test_empfaenger_wird_escaped(self):
        an = "o'neil&co@example.org"
        r = self.mia.post("/api/email", {"an": an, "betreff": "", "text": "x"}, htmx=True)
        self.assertEqual(r.text, '<div class="hinweis ok">E-Mail an o&#39;neil&amp;co@example.org gesendet ✓</div>')
        (meta, msg, roh), = self.peer.nachrichten()
        self.assertEqual(meta["rcpt_tos"], [an])
        self.assertIn(b"\r\nSubject: \r\n", roh)  # an empty subject is sent as an empty line

    def test_smtp_fehler(self):
        # The server refuses the recipient: its reply (with angle brackets and the
        # recipient's quote and ampersand) is shown escaped and logged as it is.
        r = self.mia.post("/api/email", {"an": "abgelehnt'&co@example.org", "betreff": "x", "text": "y"},
                          htmx=True)
        self.assertEqual(r.status, 200)
        m = re.fullmatch(r'<div class="hinweis fehler">Fehler: (.*)</div>', r.text)
        self.assertIsNotNone(m, r.text)
        gezeigt = m.group(1)
        self.assertIn("550", gezeigt)
        self.assertIn("&lt;abgelehnt&#39;&amp;co@example.org&gt;", gezeigt)
        self.assertNotRegex(gezeigt, r"[<>']")
        roh = gezeigt.replace("&lt;", "<").replace("&gt;", ">").replace("&#39;", "'") \
                     .replace("&#34;", '"').replace("&amp;", "&")
        self.assertIn("email senden: " + roh + "\n", self.portal.log())
        self.assertEqual(self.peer.nachrichten(), [])

    def test_zeilenumbruch_im_betreff(self):
        # A line break in the subject would let the sender write own header lines.
        r = self.mia.post("/api/email", {"an": "kunde@example.org", "betreff": "Hallo\r\nBcc: fremd@example.org",
                                         "text": "y"}, htmx=True)
        self.assertEqual(r.text, '<div class="hinweis fehler">Fehler: smtp: A line must not contain CR or LF</div>')
        self.assertEqual(self.peer.nachrichten(), [])

    def test_ohne_sitzung_und_fremde_seite(self):
        anonym = self.client()
        r = anonym.get("/email")
        self.assertEqual((r.status, r.header("Location")), (303, "/login"))
        r = anonym.post("/api/email", {"an": "kunde@example.org", "text": "x"})
        self.assertIn(r.status, (303, 401))
        # A page of another site cannot make a signed-in browser send mail.
        for h in ({"Sec-Fetch-Site": "cross-site"}, {"Origin": "https://boese.example"}):
            with self.subTest(headers=h):
                r = self.mia.post("/api/email", {"an": "kunde@example.org", "text": "x"}, headers=h)
                self.assertEqual((r.status, r.text), (403, "Anfrage von fremder Seite abgelehnt.\n"))
        self.assertEqual(self.peer.nachrichten(), [])


class EmailOhneSmtpTest(PortalTest):
    def test_nicht_konfiguriert(self):
        c = self.admin()
        r = c.post("/api/email", {"an": "kunde@example.org", "betreff": "x", "text": "y"}, htmx=True)
        self.assertEqual((r.status, r.text), (200, '<div class="hinweis fehler">Fehler: SMTP nicht konfiguriert '
                                                   '(Admin → Einstellungen)</div>'))
        self.assertIn("email senden: SMTP nicht konfiguriert (Admin → Einstellungen)\n", self.portal.log())


if __name__ == "__main__":
    unittest.main()
