"""User CSV: the export's exact bytes, the import of good files row by row, and bad
uploads that are refused with their message before anything is stored."""
import re

import testdb
from portal import ADMIN, PortalTest

EXPORT = "/api/admin/benutzer/export"
IMPORT = "/api/admin/benutzer/import"
MIB4 = 4 * 1024 * 1024
LANG = "ü" * 37  # 74 bytes: the hasher refuses it


def stand(portal):
    """Everything the import may change, account by account."""
    return testdb.sql(portal, "SELECT name, passwort_hash, rolle, email, pw_aendern FROM benutzer ORDER BY name")


def konto(portal, name):
    rows = testdb.sql(portal, "SELECT rolle, email, pw_aendern FROM benutzer WHERE name = '%s'"
                      % name.replace("'", "''"))
    if not rows:
        return None
    rolle, email, pw = rows[0]
    return rolle, email, pw == "1"


def einfuegen(portal, name, email, rolle="user"):
    """An account row with exactly these texts (no trimming on the way)."""
    q = lambda s: "'" + s.replace("'", "''") + "'"
    testdb.sql(portal, "INSERT INTO benutzer (name, passwort_hash, rolle, email) VALUES (%s, 'x', %s, %s)"
               % (q(name), q(rolle), q(email)))


class CsvExportTest(PortalTest):
    # name, e-mail, role, and the line the export must write for them
    KONTEN = [
        ("a,b", '"zitat"@example.org', "user", '"a,b","""zitat""@example.org",user,'),
        (" vorn", "zeile1\nzeile2", "admin", '" vorn","zeile1\nzeile2",admin,'),
        ('q"x', "", "user", '"q""x",,user,'),
        ("\\.", "cr\rx", "user", '"\\.","cr\rx",user,'),
        ("\\.x", "\tt@example.org", "user", '\\.x,"\tt@example.org",user,'),
        ("ende ", "e@example.org ", "user", "ende ,e@example.org ,user,"),
        ("äöü", "crlf\r\nmitte", "user", 'äöü,"crlf\r\nmitte",user,'),
    ]

    def test_export_bytes(self):
        for name, email, rolle, _ in self.KONTEN:
            einfuegen(self.portal, name, email, rolle)
        zeilen = {name: zeile for name, _, _, zeile in self.KONTEN}
        zeilen[ADMIN] = ADMIN + ",,admin,"
        ordnung = [n for (n,) in testdb.sql(self.portal, "SELECT name FROM benutzer ORDER BY name")]
        erwartet = "name,email,rolle,passwort\n" + "".join(zeilen[n] + "\n" for n in ordnung)

        for methode in ("GET", "POST"):
            r = self.admin().request(methode, EXPORT)
            self.assertEqual(r.status, 200)
            self.assertEqual(r.header("Content-Type"), "text/csv; charset=utf-8")
            self.assertEqual(r.header("Content-Disposition"), 'attachment; filename="benutzer.csv"')
            self.assertEqual(r.body, erwartet.encode())

    def test_nur_admins(self):
        c = self.admin()
        c.post("/api/admin/benutzer", {"name": "normalo", "passwort": "normalpw1"})
        u = self.client()
        u.login("normalo", "normalpw1")
        vorher = stand(self.portal)
        datei = {"datei": ("b.csv", b"eindringling,,admin,geheim123\n", "text/csv")}
        for r in (u.get(EXPORT), u.post(IMPORT, files=datei)):
            self.assertEqual((r.status, r.text), (403, "nur für Admins\n"))
            self.assertEqual(r.header("Content-Type"), "text/plain; charset=utf-8")
        self.assertEqual(stand(self.portal), vorher)


class CsvImportTest(PortalTest):
    def setUp(self):
        super().setUp()
        self.a = self.admin()

    def anlegen(self, name, email="", rolle="user", passwort="startpw1"):
        r = self.a.post("/api/admin/benutzer", {"name": name, "passwort": passwort, "email": email, "rolle": rolle})
        self.assertEqual(r.status, 200)

    def importieren(self, daten, name="benutzer.csv"):
        return self.a.post(IMPORT, files={"datei": (name, daten, "text/csv")}, htmx=True)

    def kann_anmelden(self, name, passwort):
        c = self.client()
        r = c.post("/api/auth/login", {"benutzer": name, "passwort": passwort})
        return r.status == 303 and "ov_session" in c.cookies

    def test_import_zeile_fuer_zeile(self):
        self.anlegen("bestand", "b@example.org", passwort="bestandpw1")
        self.anlegen("rollentest", "r@example.org")
        self.anlegen("mailweg", "m@example.org")
        self.anlegen("nurname", "n@example.org")
        self.anlegen("team.sued", "t@example.org")
        self.anlegen("langpw", "l@example.org", passwort="langpw123")
        namen_vorher = {n for (n,) in testdb.sql(self.portal, "SELECT name FROM benutzer")}
        datei = ("\ufeffName,E-Mail,Rolle,Passwort\r\n"
                 "neu1,  neu1@example.org ,ADMIN,  neupw123  \r\n"
                 "bestand,bestand-neu@example.org,admin,bestandpw2\r\n"
                 "rollentest,r2@example.org,admin,\r\n"
                 "mailweg,,admin\r\n"
                 "nurname\r\n"
                 "\r\n"
                 "  ,leer@example.org,user,pw123456\r\n"
                 "NAME,x@example.org,admin,pw123456\r\n"
                 "ohnepw,o@example.org,admin,\r\n"
                 '"zitat, komma","z@example.org, zweite",Admin,"pw,mit""quote",extra,felder\r\n'
                 "team_sued,t2@example.org,user,teampw12\r\n"
                 "langneu,ln@example.org,user," + LANG + "\r\n"
                 "langpw,l2@example.org,admin," + LANG + "\r\n").encode()
        r = self.importieren(datei)
        self.assertEqual(r.status, 200, r)
        self.assertEqual(r.header("Content-Type"), "text/html; charset=utf-8")
        self.assertTrue(r.text.startswith("<table"), r.text[:100])
        self.assertIn(">neu1</td>", r.text)

        namen = {n for (n,) in testdb.sql(self.portal, "SELECT name FROM benutzer")}
        self.assertEqual(namen - namen_vorher, {"neu1", "zitat, komma"})
        self.assertEqual(konto(self.portal, "neu1"), ("admin", "neu1@example.org", True))
        self.assertTrue(self.kann_anmelden("neu1", "neupw123"))
        self.assertEqual(konto(self.portal, "bestand"), ("admin", "bestand-neu@example.org", True))
        self.assertTrue(self.kann_anmelden("bestand", "bestandpw2"))
        self.assertFalse(self.kann_anmelden("bestand", "bestandpw1"))
        self.assertEqual(konto(self.portal, "rollentest"), ("user", "r2@example.org", False))
        self.assertEqual(konto(self.portal, "mailweg"), ("user", "", False))
        self.assertEqual(konto(self.portal, "nurname"), ("user", "", False))
        self.assertEqual(konto(self.portal, "zitat, komma"), ("admin", "z@example.org, zweite", True))
        self.assertTrue(self.kann_anmelden("zitat, komma", 'pw,mit"quote'))
        self.assertEqual(konto(self.portal, "team.sued"), ("user", "t@example.org", False))
        # A refused password leaves the account as it was, but the mark is set.
        self.assertEqual(konto(self.portal, "langpw"), ("user", "l@example.org", True))
        self.assertTrue(self.kann_anmelden("langpw", "langpw123"))
        self.assertNotIn(LANG, self.portal.log())
        # The new account got a board.
        self.assertNotEqual(testdb.sql(self.portal, "SELECT config FROM board WHERE benutzer = 'neu1'"), [])

    def test_export_wieder_importiert_aendert_nichts(self):
        self.anlegen("kurt", "k@example.org", "admin")
        self.anlegen("lisa", "l@example.org, b@example.org")
        self.a.post("/api/admin/benutzer", {"name": "lisa", "email": "l@example.org", "erzwingen": "1"})
        vorher = stand(self.portal)
        export = self.a.get(EXPORT).body
        self.assertEqual(len(export.splitlines()), 1 + len(vorher))
        r = self.importieren(export)
        self.assertEqual(r.status, 200)
        self.assertEqual(stand(self.portal), vorher)

    def test_semikolon_datei_legt_nichts_an(self):
        self.anlegen("vorhanden", "v@example.org")
        vorher = stand(self.portal)
        r = self.importieren(b"name;email;rolle;passwort\nanna;a@example.org;admin;geheim123\n"
                             b"vorhanden;neu@example.org;admin;geheim123\n")
        self.assertEqual(r.status, 200)
        self.assertEqual(stand(self.portal), vorher)

    def test_schlechte_uploads(self):
        gut = b"eingeschmuggelt,e@example.org,admin,geheim123\n"
        zu_gross = gut + b"\n" * (MIB4 + 1 - len(gut))
        faelle = [
            ("plain form", dict(form={"datei": gut.decode()}), "Upload fehlerhaft"),
            ("no boundary", dict(body=b"x", headers={"Content-Type": "multipart/form-data"}), "Upload fehlerhaft"),
            ("body ends inside a part", dict(body=b"--g\r\nContent-Disposition: form-data; name=\"datei\"; "
                                                  b"filename=\"b.csv\"\r\n\r\n" + gut,
                                             headers={"Content-Type": "multipart/form-data; boundary=g"}),
             "Upload fehlerhaft"),
            ("over 4 MiB", dict(files={"datei": ("b.csv", zu_gross, "text/csv")}), "Upload fehlerhaft"),
            ("no file part", dict(form={"datei": "kein upload"}, files={}), "keine Datei"),
            ("file under another name", dict(files={"file": ("b.csv", gut, "text/csv")}), "keine Datei"),
            ("bare quote", dict(files={"datei": ("b.csv", gut + b'zwei,a"b@example.org,user,pw123456\n', "text/csv")}),
             "CSV nicht lesbar"),
            ("stray quote in quoted field", dict(files={"datei": ("b.csv", gut + b'"zwei"x,a@example.org,user,\n',
                                                                  "text/csv")}), "CSV nicht lesbar"),
            ("blank after closing quote", dict(files={"datei": ("b.csv", gut + b'"zwei" ,a@example.org\n', "text/csv")}),
             "CSV nicht lesbar"),
            ("quote never closed", dict(files={"datei": ("b.csv", gut + b'"zwei,a@example.org,user,pw\n', "text/csv")}),
             "CSV nicht lesbar"),
        ]
        vorher = stand(self.portal)
        for name, anfrage, meldung in faelle:
            with self.subTest(name):
                r = self.a.request("POST", IMPORT, htmx=True, **anfrage)
                self.assertEqual((r.status, r.text), (400, meldung + "\n"))
                self.assertEqual(r.header("Content-Type"), "text/plain; charset=utf-8")
                self.assertEqual(r.header("X-Content-Type-Options"), "nosniff")
                self.assertEqual(stand(self.portal), vorher)
        # The connection state survived the refusals: the next request works.
        self.assertEqual(self.a.get(EXPORT).status, 200)

    def test_datei_genau_4_mib(self):
        gut = b"grenzfall,g@example.org,user,grenzpw12\n"
        r = self.importieren(gut + b"\n" * (MIB4 - len(gut)))
        self.assertEqual(r.status, 200, r)
        self.assertEqual(konto(self.portal, "grenzfall"), ("user", "g@example.org", True))

    def test_gemeinsamer_webdav_ordner(self):
        self.anlegen("a.b", "ab@example.org")
        r = self.importieren(b"a_b,x@example.org,admin,geheim123\nA B,y@example.org,user,geheim123\n"
                             b"c.d,c@example.org,user,geheim123\nc_d,d@example.org,user,geheim123\n")
        self.assertEqual(r.status, 200)
        self.assertIsNone(konto(self.portal, "a_b"))
        self.assertEqual(konto(self.portal, "A B"), ("user", "y@example.org", True))
        # Within one file the first row wins the folder.
        self.assertEqual(konto(self.portal, "c.d"), ("user", "c@example.org", True))
        self.assertIsNone(konto(self.portal, "c_d"))
        self.assertEqual(konto(self.portal, "a.b"), ("user", "ab@example.org", False))


class CsvExportPostgresTest(CsvExportTest):
    ENGINE = "postgres"


class CsvImportPostgresTest(CsvImportTest):
    ENGINE = "postgres"
