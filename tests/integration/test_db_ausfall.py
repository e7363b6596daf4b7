"""The database goes away while the portal serves, and comes back.

Every answer during the outage must come back within a bound (no hang) as the page's
error ("interner Fehler", "Interner Fehler.") or its documented fallback (service name
from config.json, empty settings, 401 on the share); the process stays up, and once the
database is back every request succeeds again, the first one included.

PostgreSQL: a cluster of the test's own (pgcluster.py), stopped with "immediate" as in a
crash. SQLite: the database folder made immutable (chattr +i, which binds root too).
"""
import concurrent.futures
import os
import re
import subprocess
import unittest

from pgcluster import PgCluster
from portal import ADMIN, ADMIN_PW, Portal

# Generous: a hang is what is caught, not a slow answer.
GRENZE = 30
KONFIG_NAME = "Konfig-Portal"
GESPEICHERT_NAME = "Gespeichert-Portal"
INTERN = "interner Fehler\n"


def begrenzt(aufruf, *args, **kw):
    """Runs one request on a thread of its own and fails when it does not return in time."""
    with concurrent.futures.ThreadPoolExecutor(1) as ex:
        f = ex.submit(aufruf, *args, **kw)
        try:
            return f.result(timeout=GRENZE)
        except concurrent.futures.TimeoutError:
            raise AssertionError(f"no answer within {GRENZE} s: {args}") from None


def parallel(aufrufe):
    """Runs the calls at once; returns their answers in order."""
    with concurrent.futures.ThreadPoolExecutor(len(aufrufe)) as ex:
        fs = [ex.submit(a) for a in aufrufe]
        return [f.result(timeout=GRENZE) for f in fs]


def eingabewert(html, name):
    m = re.search(r'<input[^>]*name="' + name + r'"[^>]*>', html)
    if not m:
        return None
    v = re.search(r'value="([^"]*)"', m.group(0))
    return v.group(1) if v else ""


class AusfallBasis:
    """The checks shared by both engines; a subclass provides the portal and the fault."""

    def ausfall(self):
        raise NotImplementedError

    def wiederkehr(self):
        raise NotImplementedError

    def setUp(self):
        self.admin = self.portal.client()
        self.admin.login()
        r = self.admin.post("/admin/einstellungen", {
            "serviceName": GESPEICHERT_NAME, "smtpHost": "smtp.example.org", "smtpPort": "587",
            "smtpUser": "", "smtpPass": "", "smtpFrom": "portal@example.org", "adminMail": ""})
        self.assertEqual(r.status, 303, r)
        self.assertNormalbetrieb()

    def aufwaermen(self):
        """Many requests at once, so the pool holds several connections when the fault hits."""
        clients = [self.portal.client() for _ in range(4)]
        for c in clients:
            c.login()
        antworten = parallel([lambda c=c: c.get("/") for c in clients for _ in range(6)])
        self.assertEqual([a.status for a in antworten], [200] * len(antworten))

    def assertNormalbetrieb(self):
        """Board, sign-in, settings and user list work and show the stored data."""
        r = begrenzt(self.admin.get, "/")
        self.assertEqual(r.status, 200, r)
        self.assertIn(f"<title>{GESPEICHERT_NAME}", r.text)
        neu = self.portal.client()
        begrenzt(neu.login)
        self.assertEqual(begrenzt(neu.get, "/").status, 200)
        r = begrenzt(self.admin.get, "/admin/einstellungen")
        self.assertEqual(r.status, 200, r)
        self.assertEqual(eingabewert(r.text, "smtpHost"), "smtp.example.org")
        r = begrenzt(self.admin.get, "/admin/benutzer")
        self.assertEqual(r.status, 200, r)
        self.assertIn(ADMIN, r.text)
        r = begrenzt(self.admin.post, "/admin/einstellungen", {
            "serviceName": GESPEICHERT_NAME, "smtpHost": "smtp.example.org", "smtpPort": "587",
            "smtpUser": "", "smtpPass": "", "smtpFrom": "portal@example.org", "adminMail": ""})
        self.assertEqual(r.status, 303, r)

    def assertText(self, r, status, text):
        self.assertEqual((r.status, r.text), (status, text), r)
        self.assertEqual(r.header("Content-Type"), "text/plain; charset=utf-8")

    def assertAusfallAntworten(self, lesen_geht_vielleicht=False):
        """Every page answers with its error or fallback; reads may still succeed on SQLite."""
        def ok_oder(r, erwartet):
            if lesen_geht_vielleicht and r.status == 200:
                return
            erwartet(r)

        # The board loads with a write statement: it fails on both engines.
        for pfad in ("/", "/api/kachel/grid"):
            with self.subTest(pfad=pfad):
                self.assertText(begrenzt(self.admin.get, pfad), 500, INTERN)
        # Saving settings must not look saved.
        r = begrenzt(self.admin.post, "/admin/einstellungen", {"serviceName": "X", "smtpHost": "h"})
        self.assertText(r, 500, INTERN)

        # Sign-in: the form reports the internal error, no session is opened.
        anonym = self.portal.client()
        r = begrenzt(anonym.post, "/api/auth/login", {"benutzer": ADMIN, "passwort": ADMIN_PW}, htmx=True)
        ok_oder(r, lambda r: self.assertEqual((r.status, r.text), (200, '<div class="fehler">Interner Fehler.</div>')))
        if r.status == 200 and "Interner Fehler" in r.text:
            self.assertNotIn("ov_session", anonym.cookies)
        r = begrenzt(self.portal.client().post, "/api/auth/login", {"benutzer": ADMIN, "passwort": ADMIN_PW})
        ok_oder(r, lambda r: (self.assertEqual(r.status, 200, r), self.assertIn("Interner Fehler.", r.text)))

        # Pages that only read settings fall back to config.json and empty values.
        r = begrenzt(self.portal.client().get, "/login")
        self.assertEqual(r.status, 200, r)
        if not lesen_geht_vielleicht:
            self.assertIn(f"<title>{KONFIG_NAME}", r.text)
        r = begrenzt(self.admin.get, "/admin/einstellungen")
        self.assertEqual(r.status, 200, r)
        if not lesen_geht_vielleicht:
            self.assertEqual(eingabewert(r.text, "smtpHost"), "")
            self.assertIn(KONFIG_NAME, r.text)

        # The user list has no fallback.
        r = begrenzt(self.admin.get, "/admin/benutzer")
        ok_oder(r, lambda r: self.assertText(r, 500, INTERN))

        # The share cannot check the password: it asks for one.
        r = begrenzt(self.portal.client().request, "PROPFIND", "/webdav/",
                     headers={"Authorization": "Basic b3ZhZG1pbjp0dWxwZW5mZWxk", "Depth": "0"})
        ok_oder(r, lambda r: self.assertText(r, 401, "Anmeldung erforderlich\n"))

        self.assertEqual(begrenzt(self.portal.client().get, "/healthz").text, "ok")
        # Many at once: all answered, none hangs.
        antworten = parallel([lambda: self.admin.get("/")] * 16)
        for a in antworten:
            self.assertText(a, 500, INTERN)
        self.assertIsNone(self.portal.proc.poll(), "the portal ended: " + self.portal.log())
        self.assertRegex(self.portal.log(), rf"board laden \({ADMIN}\): \S")

    def test_ausfall_und_wiederkehr(self):
        self.aufwaermen()
        self.ausfall()
        try:
            self.assertAusfallAntworten()
        finally:
            self.wiederkehr()
        self.assertNormalbetrieb()
        antworten = parallel([lambda: self.admin.get("/")] * 16)
        self.assertEqual([a.status for a in antworten], [200] * 16)

    def test_wiederkehr_ohne_anfragen_dazwischen(self):
        # The database restarts while the portal is idle: connections kept in the pool are
        # dead, and no request may pay for that with an error.
        self.aufwaermen()
        self.ausfall()
        self.wiederkehr()
        antworten = parallel([lambda: self.admin.get("/")] * 16)
        self.assertEqual([a.status for a in antworten], [200] * 16, [a for a in antworten if a.status != 200])
        self.assertNormalbetrieb()
        self.assertIsNone(self.portal.proc.poll())


class PostgresAusfall(AusfallBasis, unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.cluster = PgCluster()
        try:
            cls.cluster.start()
            cls.portal = Portal(config=dict(cls.cluster.portal_config(), serviceName=KONFIG_NAME))
        except BaseException:
            cls.cluster.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.portal.close()
        cls.cluster.close()

    def ausfall(self):
        self.cluster.stop("immediate")

    def wiederkehr(self):
        self.cluster.start()


if __name__ == "__main__":
    unittest.main()
