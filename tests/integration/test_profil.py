"""The profile page: showing it, saving e-mail and password, and renaming the account
with its board, its WebDAV folder and the caller's session; each step commits on its own."""
import html
import os
import re

import testdb
from portal import PortalTest

PROFIL = "/profil"
VERGEBEN = "Benutzername ist bereits vergeben."
ZU_KURZ = "Passwort zu kurz (mindestens 6 Zeichen)."
FEHLGESCHLAGEN = "Speichern fehlgeschlagen."


def feldwert(seite, name):
    tag = re.search(r'<input[^>]*\bname="%s"[^>]*>' % name, seite).group(0)
    m = re.search(r'\bvalue="([^"]*)"', tag)
    return html.unescape(m.group(1)) if m else None


def fehlerbox(seite):
    m = re.search(r'<div class="fehler"[^>]*>(.*?)</div>', seite, re.S)
    return html.unescape(m.group(1)) if m else None


class ProfilTest(PortalTest):
    def setUp(self):
        super().setUp()
        self.a = self.admin()

    def konto(self, name, passwort="startpw1", email=""):
        r = self.a.post("/api/admin/benutzer", {"name": name, "passwort": passwort, "email": email})
        self.assertEqual(r.status, 200)
        c = self.client()
        c.login(name, passwort)
        return c

    def email(self, name):
        rows = testdb.sql(self.portal, "SELECT name, email FROM benutzer WHERE name = '%s'" % name)
        return rows[0][1] if rows else None

    def kann_anmelden(self, name, passwort):
        c = self.client()
        r = c.post("/api/auth/login", {"benutzer": name, "passwort": passwort})
        return r.status == 303 and "ov_session" in c.cookies

    def ordner(self, *teile):
        return self.portal.pfad("files", *teile)

    def datei_anlegen(self, konto_ordner, name="notiz.txt", inhalt="hallo"):
        os.makedirs(self.ordner(konto_ordner), exist_ok=True)
        with open(self.ordner(konto_ordner, name), "w") as f:
            f.write(inhalt)

    def speichern(self, c, **form):
        return c.post(PROFIL, {"name": form.get("name", ""), "email": form.get("email", ""),
                               "passwort": form.get("passwort", "")})

    def assertSeite(self, r, name, email, fehler):
        self.assertEqual(r.status, 200, r)
        self.assertEqual(r.header("Content-Type"), "text/html; charset=utf-8")
        self.assertEqual((feldwert(r.text, "name"), feldwert(r.text, "email"), fehlerbox(r.text)),
                         (name, email, fehler))

    def test_seite(self):
        c = self.konto("paula", email="paula@example.org")
        r = c.get(PROFIL)
        self.assertSeite(r, "paula", "paula@example.org", None)
        t = r.text
        self.assertTrue(t.startswith("<!doctype html>"))
        self.assertIn("<title>Orvana-Portal – Mein Konto</title>", t)
        self.assertIn("Orvana-Portal · Mein Konto</h1>", t)
        self.assertIn('<a href="/">← Board</a>', t)
        self.assertNotIn("<script", t)
        self.assertIn('<form method="post" action="/profil">', t)
        self.assertRegex(t, r'<input type="email" name="email" value="paula@example.org" placeholder="[^"]+@[^"]+"')
        self.assertIn('<input type="password" name="passwort" autocomplete="new-password" '
                      'placeholder="leer lassen = unverändert">', t)
        self.assertIsNone(feldwert(t, "passwort"))
        self.assertIn("Beim Ändern des Benutzernamens bleiben Board und Dateien erhalten.", t)
        self.assertIn(">Speichern</button>", t)
        for labels in ("Benutzername", "E-Mail", "Neues Passwort"):
            self.assertIn("<label>" + labels, t)
        # Every method but POST shows the page and stores nothing.
        for methode in ("HEAD", "PUT", "DELETE"):
            r = c.request(methode, PROFIL, form={"name": "anders", "email": "x@example.org"})
            self.assertEqual(r.status, 200, methode)
        self.assertEqual(self.email("paula"), "paula@example.org")
        self.assertIsNone(self.email("anders"))
        self.assertEqual(self.client().get(PROFIL).header("Location"), "/login")

    def test_email_und_leerer_name(self):
        c = self.konto("emil", email="alt@example.org")
        r = self.speichern(c, name="emil", email="  neu@example.org ")
        self.assertEqual((r.status, r.header("Location")), (303, "/"))
        self.assertEqual(self.email("emil"), "neu@example.org")
        r = self.speichern(c, name="   ", email="")
        self.assertEqual((r.status, r.header("Location")), (303, "/"))
        self.assertEqual(self.email("emil"), "")
        self.assertSeite(c.get(PROFIL), "emil", "", None)

    def test_umbenennen_nimmt_alles_mit(self):
        c1 = self.konto("team1", "teampw11", "team@example.org")
        c2 = self.client()
        c2.login("team1", "teampw11")
        self.datei_anlegen("team1")
        board = testdb.sql(self.portal, "SELECT config FROM board WHERE benutzer = 'team1'")
        self.assertNotEqual(board, [])

        r = self.speichern(c1, name=" team2 ", email="team@example.org")
        self.assertEqual((r.status, r.header("Location")), (303, "/"))
        self.assertEqual(testdb.sql(self.portal, "SELECT name FROM benutzer WHERE name IN ('team1', 'team2')"),
                         [["team2"]])
        self.assertEqual(testdb.sql(self.portal, "SELECT config FROM board WHERE benutzer = 'team2'"), board)
        self.assertEqual(testdb.sql(self.portal, "SELECT config FROM board WHERE benutzer = 'team1'"), [])
        with open(self.ordner("team2", "notiz.txt")) as f:
            self.assertEqual(f.read(), "hallo")
        self.assertFalse(os.path.exists(self.ordner("team1")))
        # This browser is team2 now; the other one keeps its old name until it ends.
        self.assertSeite(c1.get(PROFIL), "team2", "team@example.org", None)
        self.assertIn("– team2</title>", c1.get("/").text)
        self.assertEqual(feldwert(c2.get(PROFIL).text, "name"), "team1")
        self.assertTrue(self.kann_anmelden("team2", "teampw11"))
        self.assertFalse(self.kann_anmelden("team1", "teampw11"))

    def test_umbenennen_ohne_ordner_und_in_denselben_ordner(self):
        c = self.konto("ohne.ordner")
        self.assertEqual(self.speichern(c, name="ohne-ordner").status, 303)
        self.assertFalse(os.path.exists(self.ordner("ohne-ordner")))
        c = self.konto("a.b")
        self.datei_anlegen("a_b")
        self.assertEqual(self.speichern(c, name="a_b").status, 303)
        self.assertIsNotNone(self.email("a_b"))
        with open(self.ordner("a_b", "notiz.txt")) as f:
            self.assertEqual(f.read(), "hallo")

    def test_name_vergeben(self):
        self.konto("besetzt", email="b@example.org")
        self.konto("x.y")
        self.datei_anlegen("verwaist", inhalt="von einem geloeschten Konto")
        c = self.konto("sucher", "sucherpw1", "s@example.org")
        self.datei_anlegen("sucher", inhalt="meins")
        # Taken: the name itself, the WebDAV folder of another account, a folder left on disk.
        for neu in ("besetzt", "x_y", "x y", "verwaist"):
            with self.subTest(neu=neu):
                r = self.speichern(c, name=neu, email="neu@example.org", passwort="anderspw2")
                self.assertSeite(r, "sucher", "neu@example.org", VERGEBEN)
                self.assertEqual(self.email("sucher"), "s@example.org")
                self.assertTrue(self.kann_anmelden("sucher", "sucherpw1"))
                self.assertEqual(self.email("besetzt"), "b@example.org")
        with open(self.ordner("verwaist", "notiz.txt")) as f:
            self.assertEqual(f.read(), "von einem geloeschten Konto")
        with open(self.ordner("sucher", "notiz.txt")) as f:
            self.assertEqual(f.read(), "meins")
        self.assertSeite(c.get(PROFIL), "sucher", "s@example.org", None)

    def test_umbenennen_fehlgeschlagen_rollt_zurueck(self):
        c = self.konto("stolper", email="st@example.org")
        self.datei_anlegen("stolper")
        if self.ENGINE == "postgres":
            testdb.sql(self.portal, "CREATE FUNCTION nein() RETURNS trigger AS $$ BEGIN RAISE EXCEPTION 'nein'; "
                                    "END $$ LANGUAGE plpgsql; CREATE TRIGGER nein BEFORE UPDATE ON board FOR EACH ROW "
                                    "WHEN (NEW.benutzer = 'kaputt') EXECUTE FUNCTION nein();")
        else:
            testdb.sql(self.portal, "CREATE TRIGGER nein BEFORE UPDATE ON board WHEN NEW.benutzer = 'kaputt' "
                                    "BEGIN SELECT RAISE(ABORT, 'nein'); END;")
        try:
            r = self.speichern(c, name="kaputt", email="neu@example.org", passwort="anderspw2")
        finally:
            testdb.sql(self.portal, "DROP TRIGGER nein ON board; DROP FUNCTION nein();" if self.ENGINE == "postgres"
                       else "DROP TRIGGER nein;")
        self.assertSeite(r, "stolper", "neu@example.org", "Umbenennen fehlgeschlagen.")
        self.assertEqual(testdb.sql(self.portal, "SELECT name FROM benutzer WHERE name IN ('stolper', 'kaputt')"),
                         [["stolper"]])
        self.assertEqual(testdb.sql(self.portal, "SELECT benutzer FROM board WHERE benutzer IN ('stolper', 'kaputt')"),
                         [["stolper"]])
        self.assertEqual(self.email("stolper"), "st@example.org")
        self.assertTrue(os.path.exists(self.ordner("stolper", "notiz.txt")))
        self.assertEqual(feldwert(c.get(PROFIL).text, "name"), "stolper")

    def test_passwort_und_teilweises_speichern(self):
        c = self.konto("pia", "piapw123", "p@example.org")
        andere_sitzung = self.client()
        andere_sitzung.login("pia", "piapw123")
        # Too short: the rename and the e-mail address of the same request stay stored.
        r = self.speichern(c, name="pia2", email="p2@example.org", passwort="12345")
        self.assertSeite(r, "pia2", "p2@example.org", ZU_KURZ)
        self.assertEqual(self.email("pia2"), "p2@example.org")
        self.assertSeite(c.get(PROFIL), "pia2", "p2@example.org", None)
        faelle = [("äöü", ZU_KURZ), ("a" * 73, FEHLGESCHLAGEN), ("ä" * 37, FEHLGESCHLAGEN)]
        for i, (pw, meldung) in enumerate(faelle):
            with self.subTest(pw=pw):
                email = "p%d@example.org" % (i + 3)
                r = self.speichern(c, name="pia2", email=email, passwort=pw)
                self.assertSeite(r, "pia2", email, meldung)
                self.assertEqual(self.email("pia2"), email)
        self.assertTrue(self.kann_anmelden("pia2", "piapw123"))
        # Six characters in twelve bytes are long enough; other sessions stay signed in.
        r = self.speichern(c, name="pia2", email="p@example.org", passwort="äöüäöü")
        self.assertEqual((r.status, r.header("Location")), (303, "/"))
        self.assertTrue(self.kann_anmelden("pia2", "äöüäöü"))
        self.assertFalse(self.kann_anmelden("pia2", "piapw123"))
        self.assertEqual(andere_sitzung.get(PROFIL).status, 200)
        self.assertEqual(c.get(PROFIL).status, 200)
        # An exact password is kept as typed, blanks included.
        self.assertEqual(self.speichern(c, name="pia2", passwort=" mit blank ").status, 303)
        self.assertTrue(self.kann_anmelden("pia2", " mit blank "))

    def test_werte_escaped_und_nichts_geloggt(self):
        self.konto("ziel")
        c = self.konto("schreiber")
        log_vorher = self.portal.log()
        boese = '"><script>alert(1)</script>'
        r = self.speichern(c, name="ziel", email=boese)
        self.assertSeite(r, "schreiber", boese, VERGEBEN)
        self.assertNotIn("<script>", r.text)
        self.speichern(c, name="schreiber2", email="s@example.org", passwort="kurz")
        self.speichern(c, name="schreiber2", passwort="x" * 80)
        self.speichern(c, name="schreiber3", passwort="langgenug")
        self.assertEqual(self.portal.log(), log_vorher)


class ProfilPostgresTest(ProfilTest):
    ENGINE = "postgres"
