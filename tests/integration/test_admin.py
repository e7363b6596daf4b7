"""User administration: who may use it, what creating, updating and deleting store,
the page and the account table, and that two accounts never get one WebDAV folder."""
import html
import re
import unittest

import testdb
from portal import ADMIN, ADMIN_PW, PortalTest

SEITE = "/admin/benutzer"
ANLEGEN = "/api/admin/benutzer"
LOESCHEN = "/api/admin/benutzer/loeschen"
NUR_ADMINS = (403, "nur für Admins\n")


def konto(portal, name):
    """(rolle, email, pw_aendern, passwort_hash) of an account, or None."""
    rows = testdb.sql(portal, "SELECT rolle, email, pw_aendern, passwort_hash FROM benutzer WHERE name = '%s'"
                      % name.replace("'", "''"))
    if not rows:
        return None
    rolle, email, pw, hash_ = rows[0]
    return rolle, email, pw not in ("0", "False", "f", "false"), hash_


def namen_in_tabelle(text):
    return [html.unescape(n) for n in re.findall(r'<td class="name"[^>]*>(.*?)</td>', text)]


def zeile(text, name):
    """The <tr> of the account table that belongs to name."""
    for tr in re.findall(r"<tr>.*?</tr>", text, re.S):
        if namen_in_tabelle(tr) == [name]:
            return tr
    raise AssertionError("no row for " + name)


class AdminTest(PortalTest):
    def setUp(self):
        super().setUp()
        self.a = self.admin()

    def anlegen(self, name, passwort="startpw1", **felder):
        form = {"name": name, "passwort": passwort}
        form.update(felder)
        r = self.a.post(ANLEGEN, form, htmx=True)
        self.assertEqual(r.status, 200, r)
        return r

    def kann_anmelden(self, name, passwort):
        c = self.client()
        r = c.post("/api/auth/login", {"benutzer": name, "passwort": passwort})
        return r.status == 303 and "ov_session" in c.cookies

    def test_nur_admins(self):
        self.anlegen("normalo", "normalpw1")
        self.anlegen("opfer", "opferpw1")
        u = self.client()
        u.login("normalo", "normalpw1")
        faelle = [("GET", SEITE, None), ("POST", SEITE, {}),
                  ("POST", ANLEGEN, {"name": "eindringling", "passwort": "x12345", "rolle": "admin"}),
                  ("GET", ANLEGEN + "?name=normalo&passwort=x12345&rolle=admin", None),
                  ("POST", LOESCHEN, {"name": "opfer"})]
        for methode, pfad, form in faelle:
            with self.subTest(pfad=pfad, methode=methode):
                r = u.request(methode, pfad, form=form, htmx=True)
                self.assertEqual((r.status, r.text), NUR_ADMINS)
                self.assertEqual(r.header("Content-Type"), "text/plain; charset=utf-8")
                self.assertEqual(r.header("X-Content-Type-Options"), "nosniff")
        self.assertIsNone(konto(self.portal, "eindringling"))
        self.assertEqual(konto(self.portal, "normalo")[0], "user")
        self.assertIsNotNone(konto(self.portal, "opfer"))
        # Without a session the gate sends the browser to the sign-in page.
        r = self.client().get(SEITE)
        self.assertEqual((r.status, r.header("Location")), (303, "/login"))

    def test_seite(self):
        r = self.a.get(SEITE)
        self.assertEqual(r.status, 200)
        self.assertEqual(r.header("Content-Type"), "text/html; charset=utf-8")
        t = r.text
        self.assertTrue(t.startswith("<!doctype html>"))
        self.assertIn('<html lang="de">', t)
        self.assertIn("<title>Orvana-Portal – Benutzerverwaltung</title>", t)
        self.assertIn("Orvana-Portal · Benutzerverwaltung</h1>", t)
        self.assertIn('<a href="/">← Board</a>', t)
        self.assertIn('<script src="/static/htmx.min.js"></script>', t)
        form = re.search(r'<form id="userform"([^>]*)>', t).group(1)
        for a in ('method="post"', 'action="/api/admin/benutzer"', 'hx-post="/api/admin/benutzer"',
                  'hx-target="#userliste"', 'hx-swap="innerHTML"'):
            self.assertIn(a, form)
        self.assertRegex(t, r'<input type="text" name="name" required placeholder="Benutzer"')
        self.assertRegex(t, r'<input type="password" name="passwort" placeholder="Passwort \(leer = unverändert\)"')
        self.assertRegex(t, r'<input type="email" name="email" placeholder="E-Mail \(optional\)"')
        self.assertRegex(t, r'<select name="rolle">\s*<option value="user" selected>User</option>\s*'
                            r'<option value="admin">Admin</option>')
        self.assertRegex(t, r'<input type="checkbox" name="erzwingen" value="1"> Passwortänderung erzwingen')
        self.assertIn(">Anlegen / Speichern</button>", t)
        self.assertIn('<a class="knopf zweit" href="/api/admin/benutzer/export">⤓ Export CSV</a>', t)
        imp = re.search(r'<form id="importform"([^>]*)>', t).group(1)
        for a in ('hx-post="/api/admin/benutzer/import"', 'hx-encoding="multipart/form-data"',
                  'hx-target="#userliste"', 'hx-swap="innerHTML"', 'hx-trigger="change"'):
            self.assertIn(a, imp)
        self.assertIn('⤒ Import CSV<input type="file" name="datei" accept=".csv">', t)
        self.assertIn("CSV-Spalten: name,email,rolle,passwort — eine Zeile pro Benutzer (Export-Vorlage nutzen).", t)
        # The table fragment sits inside #userliste, exactly as the endpoints answer it.
        liste = self.a.post(ANLEGEN, {}, htmx=True).text
        self.assertIn('<div id="userliste">' + liste + "</div>", t)
        for kopf in ("Benutzer", "E-Mail", "Rolle", "Status"):
            self.assertIn("<th>%s</th>" % kopf, liste)

    def test_anlegen_rolle_und_erzwingen(self):
        self.anlegen("  gross  ", "grosspw1", rolle="Admin", email="  g@example.org ", erzwingen="1")
        self.assertEqual(konto(self.portal, "gross")[:3], ("user", "g@example.org", True))
        self.assertTrue(self.kann_anmelden("gross", "grosspw1"))
        for wert in ("on", "true", "11", " 1"):
            name = "haken" + str(len(wert))
            self.anlegen(name, erzwingen=wert, rolle="admin ")
            self.assertEqual(konto(self.portal, name)[:3], ("user", "", False), wert)
        r = self.anlegen("chefin", rolle="admin")
        self.assertEqual(konto(self.portal, "chefin")[0], "admin")
        self.assertIn('<span class="rolle rolle-admin">admin</span>', zeile(r.text, "chefin"))
        self.assertIn('<span class="rolle">user</span>', zeile(r.text, "gross"))
        self.assertIn("muss PW ändern", zeile(r.text, "gross"))
        self.assertNotIn("muss PW ändern", zeile(r.text, "chefin"))
        # The new account gets its board at creation.
        self.assertNotEqual(testdb.sql(self.portal, "SELECT config FROM board WHERE benutzer = 'chefin'"), [])

    def test_neuer_name_ohne_passwort_und_leerer_name(self):
        vorher = testdb.sql(self.portal, "SELECT * FROM benutzer ORDER BY name")
        r1 = self.a.post(ANLEGEN, {"name": "ohnepw", "passwort": "", "rolle": "admin"}, htmx=True)
        r2 = self.a.post(ANLEGEN, {"name": "   ", "passwort": "geheim123"}, htmx=True)
        self.assertEqual(testdb.sql(self.portal, "SELECT * FROM benutzer ORDER BY name"), vorher)
        for r in (r1, r2):
            self.assertEqual(r.status, 200)
            self.assertEqual(r.header("Content-Type"), "text/html; charset=utf-8")
            self.assertTrue(r.text.startswith("<table"), r.text[:80])

    def test_aktualisieren(self):
        self.anlegen("berta", "bertapw1", email="b@example.org", erzwingen="1")
        hash_vorher = konto(self.portal, "berta")[3]
        # Empty password: role, e-mail and mark change, the password stays.
        r = self.anlegen("berta", "", rolle="admin", email="neu@example.org")
        self.assertEqual(konto(self.portal, "berta"), ("admin", "neu@example.org", False, hash_vorher))
        self.assertNotIn("muss PW ändern", zeile(r.text, "berta"))
        self.assertTrue(self.kann_anmelden("berta", "bertapw1"))
        # An empty e-mail clears it; any role but exactly "admin" is "user".
        self.anlegen("berta", "", rolle="ADMIN", email="")
        self.assertEqual(konto(self.portal, "berta")[:2], ("user", ""))
        # A new password replaces the old one.
        self.anlegen("berta", "anderspw2", erzwingen="1")
        self.assertTrue(self.kann_anmelden("berta", "anderspw2"))
        self.assertFalse(self.kann_anmelden("berta", "bertapw1"))
        self.assertTrue(konto(self.portal, "berta")[2])
        # The plain form post and values in the query string work the same way.
        r = self.a.get(ANLEGEN + "?name=berta&rolle=admin&email=q%40example.org")
        self.assertEqual(r.status, 200)
        self.assertEqual(konto(self.portal, "berta")[:3], ("admin", "q@example.org", False))

    def test_passwort_ueber_72_bytes(self):
        lang = "ä" * 37  # 74 bytes
        self.anlegen("lena", "lenapw11", email="l@example.org")
        self.anlegen("lena", lang, rolle="admin", email="l2@example.org", erzwingen="1")
        self.assertEqual(konto(self.portal, "lena")[:3], ("admin", "l2@example.org", True))
        self.assertTrue(self.kann_anmelden("lena", "lenapw11"))
        r = self.a.post(ANLEGEN, {"name": "langer", "passwort": lang}, htmx=True)
        self.assertEqual((r.status, r.text), (500, "interner Fehler\n"))
        self.assertIsNone(konto(self.portal, "langer"))
        self.assertRegex(self.portal.log(), r"\d\d:\d\d:\d\d benutzer anlegen: .*72 bytes")
        self.assertNotIn(lang, self.portal.log())

    def test_loeschen(self):
        self.anlegen("weg", "wegpw123")
        self.assertTrue(self.kann_anmelden("weg", "wegpw123"))
        vorher = testdb.sql(self.portal, "SELECT name FROM benutzer ORDER BY name")
        for name in (ADMIN, "  %s " % ADMIN, "", "gibtsnicht"):
            with self.subTest(name=name):
                r = self.a.post(LOESCHEN, {"name": name}, htmx=True)
                self.assertEqual(r.status, 200)
                self.assertIn(ADMIN, namen_in_tabelle(r.text))
        self.assertEqual(testdb.sql(self.portal, "SELECT name FROM benutzer ORDER BY name"), vorher)
        r = self.a.post(LOESCHEN, {"name": " weg "}, htmx=True)
        self.assertEqual(r.status, 200)
        self.assertNotIn("weg", namen_in_tabelle(r.text))
        self.assertIsNone(konto(self.portal, "weg"))
        self.assertEqual(testdb.sql(self.portal, "SELECT benutzer FROM board WHERE benutzer = 'weg'"), [])
        self.assertFalse(self.kann_anmelden("weg", "wegpw123"))
        # The own account is protected, whatever other admin names the form carries.
        self.assertEqual(konto(self.portal, ADMIN)[0], "admin")

    def test_loeschen_von_fremder_seite(self):
        self.anlegen("bleibt", "bleibtpw1")
        r = self.a.get(LOESCHEN + "?name=bleibt", headers={"Sec-Fetch-Site": "cross-site"})
        self.assertEqual((r.status, r.text), (403, "Anfrage von fremder Seite abgelehnt.\n"))
        self.assertIsNotNone(konto(self.portal, "bleibt"))

    def test_tabelle_sortiert_und_escaped(self):
        for name in ("zora", "Anton", "mia", "<b>\"x\"&'y'</b>"):
            self.anlegen(name, email="%s@example.org" % name.lower()[:3])
        r = self.a.post(ANLEGEN, {}, htmx=True)
        erwartet = [n for (n,) in testdb.sql(self.portal, "SELECT name FROM benutzer ORDER BY name")]
        self.assertEqual(namen_in_tabelle(r.text), erwartet)
        self.assertNotIn("<b>", r.text)
        tr = zeile(r.text, "<b>\"x\"&'y'</b>")
        esc = "&lt;b&gt;&#34;x&#34;&amp;&#39;y&#39;&lt;/b&gt;"
        self.assertIn('data-name="%s"' % esc, tr)
        self.assertIn('hx-confirm="Benutzer %s wirklich löschen?"' % esc, tr)
        self.assertIn('<input type="hidden" name="name" value="%s">' % esc, tr)
        for a in ('hx-post="/api/admin/benutzer/loeschen"', 'hx-target="#userliste"', 'hx-swap="innerHTML"'):
            self.assertIn(a, tr)
        self.assertIn(">Bearbeiten</button>", tr)
        self.assertIn(">Löschen</button>", tr)

    def test_gemeinsamer_webdav_ordner_abgelehnt(self):
        self.anlegen("team.nord", "teampw11", email="t@example.org")
        for name in ("team_nord", "team nord", "team/nord", "team\u00e4nord"):
            with self.subTest(name=name):
                r = self.anlegen(name, "anderpw1", rolle="admin")
                self.assertIsNone(konto(self.portal, name))
                m = re.match(r'<div class="fehler" role="alert">(.*?)</div>\s*<table', r.text, re.S)
                self.assertIsNotNone(m, r.text[:300])
                self.assertIn("team_nord", m.group(1))
                self.assertIn("team.nord", m.group(1))
        # Updating the existing account is no creation and passes.
        r = self.anlegen("team.nord", "", email="t2@example.org")
        self.assertNotIn('class="fehler"', r.text)
        self.assertEqual(konto(self.portal, "team.nord")[1], "t2@example.org")
        # A name that only differs in letter case has its own folder.
        self.anlegen("Team.Nord", "teampw22")
        self.assertIsNotNone(konto(self.portal, "Team.Nord"))


class AdminPostgresTest(AdminTest):
    ENGINE = "postgres"


if __name__ == "__main__":
    unittest.main()
