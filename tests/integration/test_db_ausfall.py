"""The database goes away while the portal serves, and comes back.

Every answer during the outage must come back within a bound (no hang) as the page's
error ("interner Fehler", "Interner Fehler.") or its documented fallback (service name
from config.json, empty settings, 401 on the share); the process stays up, and once the
database is back every request succeeds again, the first one included.

PostgreSQL: a cluster of the test's own (pgcluster.py), stopped with "immediate" as in a
crash. SQLite: the database file, its write-ahead log and its folder made immutable
(chattr +i, which binds root too), so that connections opened meanwhile get the file
read-only. The shared-memory file stays writable: SQLite maps it, and a mapped page that
cannot be written kills the process with SIGBUS, which no program turns into an error value.
"""
import concurrent.futures
import os
import re
import shutil
import sqlite3
import subprocess
import unittest

from pgcluster import PgCluster
from portal import ADMIN, ADMIN_PW, Portal

# Generous: a hang is what is caught, not a slow answer.
GRENZE = 30
KONFIG_NAME = "Konfig-Portal"
GESPEICHERT_NAME = "Gespeichert-Portal"
INTERN = "interner Fehler\n"


def parallel(aufrufe):
    """Runs the calls at once, each on a thread of its own; returns their results in order
    and fails when one does not return within GRENZE (the thread is left behind)."""
    ex = concurrent.futures.ThreadPoolExecutor(len(aufrufe))
    try:
        fs = [ex.submit(a) for a in aufrufe]
        try:
            return [f.result(timeout=GRENZE) for f in fs]
        except concurrent.futures.TimeoutError:
            raise AssertionError(f"no answer within {GRENZE} s") from None
    finally:
        ex.shutdown(wait=False)


def begrenzt(aufruf, *args, **kw):
    """One request that must return within GRENZE."""
    return parallel([lambda: aufruf(*args, **kw)])[0]


def eingabewert(html, name):
    m = re.search(r'<input[^>]*name="' + name + r'"[^>]*>', html)
    if not m:
        return None
    v = re.search(r'value="([^"]*)"', m.group(0))
    return v.group(1) if v else ""


class AusfallBasis:
    """The checks shared by both engines; a subclass provides the portal and the fault."""

    # True when the fault hits only some connections, so any answer may also be normal.
    TEILWEISE = False
    # Fill the pool with several connections before the fault.
    AUFWAERMEN = True

    def ausfall(self):
        raise NotImplementedError

    def wiederkehr(self):
        raise NotImplementedError

    def setUp(self):
        self.admin = self.portal.client()
        self.admin.login()
        self.assertEqual(self.einstellungen_speichern().status, 303)
        self.assertNormalbetrieb()

    def einstellungen_speichern(self, client=None):
        return (client or self.admin).post("/admin/einstellungen", {
            "serviceName": GESPEICHERT_NAME, "smtpHost": "smtp.example.org", "smtpPort": "587",
            "smtpUser": "", "smtpPass": "", "smtpFrom": "portal@example.org", "adminMail": ""})

    def aufwaermen(self):
        """Many requests at once, so the pool holds several connections when the fault hits."""
        clients = [self.portal.client() for _ in range(4)]
        for c in clients:
            c.login()
        antworten = parallel([lambda c=c: c.get("/") for c in clients for _ in range(6)])
        self.assertEqual([a.status for a in antworten], [200] * len(antworten))

    def assertText(self, r, status, text):
        self.assertEqual((r.status, r.text), (status, text), r)
        self.assertEqual(r.header("Content-Type"), "text/plain; charset=utf-8")

    def assertNormalbetrieb(self):
        """Board, sign-in, settings and user list work and show the stored data; writes land."""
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

    def assertAlleParallelOk(self):
        """Many at once, so that every pooled connection serves one: none may be left broken."""
        antworten = parallel([self.einstellungen_speichern] * 16 + [lambda: self.admin.get("/")] * 16)
        self.assertEqual([a.status for a in antworten], [303] * 16 + [200] * 16,
                         [a for a in antworten if a.status >= 400])

    def assertAusfallAntworten(self):
        """Every page answers with its error or fallback (or normally, TEILWEISE)."""
        def ok_oder(r, erwartet):
            if self.TEILWEISE and r.status < 400:
                return
            erwartet(r)

        for pfad in ("/", "/api/kachel/grid"):
            with self.subTest(pfad=pfad):
                ok_oder(begrenzt(self.admin.get, pfad), lambda r: self.assertText(r, 500, INTERN))
        # Settings that were not stored must not look saved.
        ok_oder(begrenzt(self.einstellungen_speichern), lambda r: self.assertText(r, 500, INTERN))

        # Sign-in: the form reports the internal error, and no session is opened.
        anonym = self.portal.client()
        r = begrenzt(anonym.post, "/api/auth/login", {"benutzer": ADMIN, "passwort": ADMIN_PW}, htmx=True)
        ok_oder(r, lambda r: self.assertEqual((r.status, r.text), (200, '<div class="fehler">Interner Fehler.</div>')))
        if "Interner Fehler" in r.text:
            self.assertNotIn("ov_session", anonym.cookies)
        r = begrenzt(self.portal.client().post, "/api/auth/login", {"benutzer": ADMIN, "passwort": ADMIN_PW})
        ok_oder(r, lambda r: (self.assertEqual(r.status, 200, r), self.assertIn("Interner Fehler.", r.text)))

        # Pages that only read settings fall back to config.json and empty values.
        r = begrenzt(self.portal.client().get, "/login")
        self.assertEqual(r.status, 200, r)
        r = begrenzt(self.admin.get, "/admin/einstellungen")
        self.assertEqual(r.status, 200, r)
        if not self.TEILWEISE:
            self.assertIn(f"<title>{KONFIG_NAME}", begrenzt(self.portal.client().get, "/login").text)
            self.assertEqual(eingabewert(r.text, "smtpHost"), "")
            self.assertIn(KONFIG_NAME, r.text)

        # The user list has no fallback.
        ok_oder(begrenzt(self.admin.get, "/admin/benutzer"), lambda r: self.assertText(r, 500, INTERN))
        # The share cannot check the password: it asks for one.
        r = begrenzt(self.portal.client().request, "PROPFIND", "/webdav/",
                     headers={"Authorization": "Basic b3ZhZG1pbjp0dWxwZW5mZWxk", "Depth": "0"})
        ok_oder(r, lambda r: self.assertText(r, 401, "Anmeldung erforderlich\n"))
        self.assertEqual(begrenzt(self.portal.client().get, "/healthz").text, "ok")

        # Many at once: every one answered, none hangs.
        antworten = parallel([self.einstellungen_speichern] * 16 + [lambda: self.admin.get("/")] * 16)
        for a in antworten:
            ok_oder(a, lambda r: self.assertText(r, 500, INTERN))
        if not self.TEILWEISE:
            self.assertEqual([a.status for a in antworten[:16]], [500] * 16)

        self.assertIsNone(self.portal.proc.poll(), "the portal ended: " + self.portal.log())
        if not self.TEILWEISE:
            self.assertRegex(self.portal.log(), r"einstellung speichern \(serviceName\): \S")
            self.assertRegex(self.portal.log(), rf"board laden \({ADMIN}\): \S")
            self.assertIn("benutzer holen: ", self.portal.log())

    def test_ausfall_und_wiederkehr(self):
        if self.AUFWAERMEN:
            self.aufwaermen()
        self.ausfall()
        try:
            self.assertAusfallAntworten()
        finally:
            self.wiederkehr()
        self.assertNormalbetrieb()
        self.assertAlleParallelOk()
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

    def test_neustart_ohne_anfragen_dazwischen(self):
        # The database restarts while the portal is idle: the connections kept in the pool
        # are dead, and no request may pay for that with an error.
        self.aufwaermen()
        self.ausfall()
        self.wiederkehr()
        self.assertAlleParallelOk()
        self.assertNormalbetrieb()
        self.assertIsNone(self.portal.proc.poll())


class SqliteAusfall(AusfallBasis, unittest.TestCase):
    """The database folder turns read-only under the running portal, then writable again.

    Connections opened before keep their open files and go on working; connections opened
    during the fault get the file read-only and fail every write. Whether the burst opens
    such connections depends on how requests overlap; the storage unit test
    NurLesendGeoeffneteVerbindungBleibtNichtImPool checks their removal for certain.
    """

    TEILWEISE = True
    # Few pooled connections, so that the burst during the fault is likely to open new ones.
    AUFWAERMEN = False

    @classmethod
    def setUpClass(cls):
        cls.portal = Portal(config={"dbName": "db/orvana.db", "serviceName": KONFIG_NAME}, starten=False)
        os.mkdir(cls.portal.pfad("db"))
        cls.portal.start()

    @classmethod
    def tearDownClass(cls):
        cls._chattr("-R", "-i", cls.portal.pfad("db"))
        cls.portal.close()

    @staticmethod
    def _chattr(*args):
        return subprocess.run(["chattr", *args], capture_output=True, text=True)

    def ausfall(self):
        db = self.portal.pfad("db")
        ziele = [os.path.join(db, "orvana.db"), os.path.join(db, "orvana.db-wal"), db]
        self.assertTrue(os.path.exists(ziele[1]), "no write-ahead log: " + str(os.listdir(db)))
        if shutil.which("chattr") is None:
            self.skipTest("chattr (e2fsprogs) missing")
        r = self._chattr("+i", *ziele)
        if r.returncode != 0:
            self._chattr("-i", *ziele)
            self.skipTest("the immutable flag needs root on a file system that has it: " + r.stderr)

        # The fault is real: a connection opened now cannot write.
        con = sqlite3.connect(ziele[0], timeout=5)
        try:
            with self.assertRaisesRegex(sqlite3.OperationalError, "readonly database"):
                con.execute("UPDATE einstellung SET wert = 'x' WHERE schluessel = 'smtpUser'")
                con.commit()
        finally:
            con.close()

    def wiederkehr(self):
        r = self._chattr("-R", "-i", self.portal.pfad("db"))
        self.assertEqual(r.returncode, 0, r.stderr)


if __name__ == "__main__":
    unittest.main()
