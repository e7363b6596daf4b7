"""The board: page, tile endpoints, export and import, against the real binary.

Every test works on an account of its own (created in the database with the initial
administrator's password), signs it in and, where changes are made, unlocks the session
with the administrator's credentials. Boards are prepared and read back through SQL, so
the assertions look at what is stored, not only at what the answer shows.
"""
import json
import os
import re
import uuid

from portal import ADMIN_PW, PortalTest
from testdb import benutzer_anlegen, sql

GESPERRT = "Bearbeiten gesperrt – als Admin über das Zahnrad freischalten.\n"
NICHT_FREI = "nicht freigeschaltet – als Admin freischalten.\n"
UNGUELTIG = "Ungültige Datei – ein JSON-Array von Kacheln wird erwartet.\n"
LEER = "Noch keine Kacheln – oben eine hinzufügen."
ALT = "2000-01-01 00:00:00"
BOARDS = os.path.join(os.path.dirname(__file__), "../../web/boards")


def namen(html):
    """Tile captions of a grid in display order."""
    return re.findall(r'<span class="name">(.*?)</span>', html)


def indizes(html):
    return [int(i) for i in re.findall(r'hx-get="/api/kachel/form\?i=(-?\d+)"', html)]


def kacheln(*labels, **extra):
    return [dict({"label": l, "url": "/" + l.lower()}, **extra) for l in labels]


class BoardSqlite(PortalTest):

    # ------------------------------------------------------------ helpers

    def pg(self):
        return self.portal.config.get("dbEngine") == "postgres"

    def konto(self, board=None, freischalten=True):
        """A fresh signed-in account; board: list of tile dicts stored before sign-in."""
        name = "b" + uuid.uuid4().hex[:10]
        benutzer_anlegen(self.portal, name, "user")
        if board is not None:
            self.board_setzen(name, board)
        c = self.client()
        c.login(name, ADMIN_PW)
        if freischalten:
            c.sudo()
        return c, name

    def board_setzen(self, name, board, roh=None):
        text = roh if roh is not None else json.dumps(board)
        wert = "'" + text.replace("'", "''") + "'" + ("::jsonb" if self.pg() else "")
        zeit = "'" + ALT + "+00'" if self.pg() else "'" + ALT + "'"
        if sql(self.portal, f"SELECT 1 FROM board WHERE benutzer = '{name}'"):
            sql(self.portal, f"UPDATE board SET config = {wert}, geaendert_am = {zeit} WHERE benutzer = '{name}'")
        else:
            sql(self.portal, f"INSERT INTO board (benutzer, config, geaendert_am) VALUES ('{name}', {wert}, {zeit})")

    def gespeichert(self, name):
        """The stored board as Python data (None for a stored null)."""
        zeilen = sql(self.portal, f"SELECT config FROM board WHERE benutzer = '{name}'")
        self.assertEqual(len(zeilen), 1, "no board row")
        return json.loads(zeilen[0][0])

    def labels(self, name):
        return [k.get("label") for k in self.gespeichert(name)]

    def geschrieben(self, name):
        """True when the board was stored since board_setzen."""
        z = sql(self.portal, f"SELECT geaendert_am FROM board WHERE benutzer = '{name}'")[0][0]
        return not z.startswith("2000-01-01")

    def speichern_sperren(self, name):
        """Makes every store of this account's board fail (loading still works)."""
        if self.pg():
            sql(self.portal, "CREATE OR REPLACE FUNCTION board_sperre() RETURNS trigger LANGUAGE plpgsql AS "
                             "$$ BEGIN RAISE EXCEPTION 'board gesperrt'; END $$")
            sql(self.portal, f"CREATE TRIGGER s_{name} BEFORE UPDATE OF config ON board FOR EACH ROW "
                             f"WHEN (NEW.benutzer = '{name}') EXECUTE FUNCTION board_sperre()")
        else:
            sql(self.portal, f"CREATE TRIGGER s_{name} BEFORE UPDATE OF config ON board WHEN NEW.benutzer = '{name}' "
                             "BEGIN SELECT RAISE(ABORT, 'board gesperrt'); END;")

    def assertText(self, r, status, text):
        self.assertEqual(r.status, status, r)
        self.assertEqual(r.text, text)
        self.assertEqual(r.header("Content-Type"), "text/plain; charset=utf-8")
        self.assertEqual(r.header("X-Content-Type-Options"), "nosniff")

    def assertGrid(self, r):
        self.assertEqual(r.status, 200, r)
        self.assertEqual(r.header("Content-Type"), "text/html; charset=utf-8")
        self.assertTrue(r.text.lstrip().startswith('<div class="board">'), r.text[:200])
        return r.text

    # ------------------------------------------------------------ page

    def test_seite_und_fremde_pfade(self):
        c, name = self.konto(kacheln("A"), freischalten=False)
        r = c.get("/")
        self.assertEqual(r.status, 200)
        self.assertEqual(r.header("Content-Type"), "text/html; charset=utf-8")
        html = r.text
        self.assertIn(f"<title>Orvana-Portal – {name}</title>", html)
        self.assertIn('<html lang="de">', html)
        self.assertIn('<script src="/static/htmx.min.js"></script>', html)
        self.assertIn("/static/grey-background.jpg", html)
        for stueck in ('id="uhr"', 'id="editToggle"', 'title="Bearbeiten ein/aus"', 'href="/profil"',
                       'title="Mein Konto"', 'href="/logout">Abmelden</a>', 'id="board"', 'id="sudo"',
                       'id="sudoForm"', 'id="sudoFehler"', 'id="confImport"', 'accept=".conf,.json,application/json"',
                       'href="/api/board/export" download', "Vorlage exportieren, anpassen, bei anderen Usern importieren.",
                       'hx-post="/api/kachel"', 'action="/api/kachel"', "'/api/sudo'", "'/api/sudo/ende'",
                       "'/api/board/import'", "Keine Admin-Berechtigung.", "Import fehlgeschlagen: "):
            self.assertTrue(stueck in html, stueck)
        # The add form's fields in their order, "mittel" first and so preselected.
        form = html[html.index('action="/api/kachel"'):]
        form = form[:form.index("</form>")]
        self.assertEqual(re.findall(r'name="(\w+)"', form),
                         ["label", "url", "login", "icon", "groesse", "bild", "gruppe"])
        self.assertEqual(re.findall(r'<option value="([\w-]+)"', form),
                         ["mittel", "klein", "breit", "gross", "sehr-breit", "sehr-lang", "sehr-gross"])
        # The page carries the same grid the fragment endpoint answers.
        self.assertIn(c.get("/api/kachel/grid").text, html)
        self.assertEqual(namen(html), ["A"])

        for pfad in ("/favicon.ico", "/gibtsnicht", "/api/kachel/xyz"):
            with self.subTest(pfad=pfad):
                self.assertText(c.get(pfad), 404, "404 page not found\n")

        anonym = self.client()
        r = anonym.get("/")
        self.assertEqual((r.status, r.header("Location")), (303, "/login"))

    def test_ohne_board_zeile(self):
        c, name = self.konto(freischalten=False)
        sql(self.portal, f"DELETE FROM board WHERE benutzer = '{name}'")
        r = c.get("/")
        self.assertEqual(r.status, 200)
        self.assertIn(f'<p class="leer">{LEER}</p>', r.text)
        self.assertEqual(self.gespeichert(name), [])

    def test_ladefehler(self):
        c, name = self.konto(kacheln("A"))
        self.board_setzen(name, None, roh='{"kein": "board"}')
        for pfad, form in (("/", None), ("/api/kachel/grid", None), ("/api/kachel", {"label": "X", "url": "/x"})):
            with self.subTest(pfad=pfad):
                r = c.post(pfad, form) if form else c.get(pfad)
                self.assertText(r, 500, "interner Fehler\n")
        self.assertEqual(len(re.findall(rf"board laden \({name}\): ", self.portal.log())), 3, self.portal.log())
        for pfad, form in (("/api/kachel/form?i=0", None), ("/api/kachel/update", {"i": "0"}),
                           ("/api/kachel/move", {"i": "0", "dir": "oben"}), ("/api/kachel/loeschen", {"index": "0"})):
            with self.subTest(pfad=pfad):
                r = c.post(pfad, form) if form else c.get(pfad)
                self.assertText(r, 500, "interner Fehler\n")
        self.assertEqual(len(re.findall(rf"board laden \({name}\): ", self.portal.log())), 3)

    def test_speicherfehler(self):
        c, name = self.konto(kacheln("A", "B"))
        self.speichern_sperren(name)
        r = c.post("/api/kachel", {"label": "X", "url": "/x"})
        self.assertText(r, 500, "interner Fehler\n")
        self.assertRegex(self.portal.log(), rf"\d\d:\d\d:\d\d board speichern \({name}\): .*board gesperrt")
        for pfad, form in (("/api/kachel/update", {"i": "0", "label": "Z"}),
                           ("/api/kachel/move", {"i": "1", "dir": "hoch"}),
                           ("/api/kachel/loeschen", {"index": "0"})):
            with self.subTest(pfad=pfad):
                self.assertText(c.post(pfad, form), 500, "interner Fehler\n")
        self.assertEqual(len(re.findall(rf"board (laden|speichern) \({name}\)", self.portal.log())), 1)
        self.assertEqual(self.labels(name), ["A", "B"])
        # Import names its own failure; the board stays as it was.
        r = c.post("/api/board/import", files={"datei": ("b.conf", b'[{"label":"N","url":"/n"}]', "application/json")})
        self.assertText(r, 500, "Speichern fehlgeschlagen\n")
        self.assertEqual(self.labels(name), ["A", "B"])

    # ------------------------------------------------------------ checks

    def test_ohne_anmeldung_und_ohne_freischaltung(self):
        c, name = self.konto(kacheln("A", "B"), freischalten=False)
        aenderungen = [("/api/kachel", {"label": "X", "url": "/x"}),
                       ("/api/kachel/update", {"i": "0", "label": "X"}),
                       ("/api/kachel/move", {"i": "1", "dir": "hoch"}),
                       ("/api/kachel/loeschen", {"index": "0"})]
        for pfad, form in aenderungen:
            with self.subTest(pfad=pfad):
                self.assertText(c.post(pfad, form), 403, GESPERRT)
                self.assertText(c.get(pfad + "?" + "&".join(f"{k}={v}" for k, v in form.items())), 403, GESPERRT)
        for pfad in ("/api/board/export", "/api/board/import"):
            with self.subTest(pfad=pfad):
                self.assertText(c.post(pfad, files={"datei": ("b.conf", b"[]", "application/json")}), 403, NICHT_FREI)
        self.assertEqual(self.labels(name), ["A", "B"])
        self.assertFalse(self.geschrieben(name))
        # Viewing needs no unlock: the grid and the editor answer.
        self.assertEqual(namen(self.assertGrid(c.get("/api/kachel/grid"))), ["A", "B"])
        r = c.get("/api/kachel/form?i=1")
        self.assertEqual(r.status, 200)
        self.assertIn("Kachel bearbeiten", r.text)
        self.assertText(c.post("/api/kachel/update", {"i": "1", "label": "B2"}), 403, GESPERRT)

        # Unlocked, then locked again by the end of the unlock.
        c.sudo()
        self.assertGrid(c.post("/api/kachel/move", {"i": "1", "dir": "hoch"}))
        self.assertEqual(self.labels(name), ["B", "A"])
        self.assertEqual(c.post("/api/sudo/ende").status, 200)
        self.assertText(c.post("/api/kachel/move", {"i": "1", "dir": "hoch"}), 403, GESPERRT)
        self.assertText(c.get("/api/board/export"), 403, NICHT_FREI)

        # Without a session nothing reaches the handlers and nothing changes.
        anonym = self.client()
        for pfad, form in aenderungen + [("/api/kachel/grid", {}), ("/api/kachel/form", {}),
                                         ("/api/board/export", {}), ("/api/board/import", {})]:
            with self.subTest(anonym=pfad):
                r = anonym.post(pfad, form)
                self.assertEqual((r.status, r.header("Location")), (303, "/login"))
        self.assertEqual(self.labels(name), ["B", "A"])

    # ------------------------------------------------------------ add

    def test_hinzufuegen(self):
        c, name = self.konto(kacheln("A"))
        r = c.post("/api/kachel", {"label": "  <b>Neu</b> ", "url": " https://x.example/{login} ",
                                   "login": " a b ", "icon": " /static/Git-Logo.png ", "groesse": " gross ",
                                   "bild": "\t/static/login-bg.jpg ", "gruppe": " 1.2 "})
        html = self.assertGrid(r)
        self.assertEqual(self.gespeichert(name)[1], {
            "label": "<b>Neu</b>", "url": "https://x.example/{login}", "icon": "/static/Git-Logo.png",
            "gruppe": "1.2", "groesse": " gross ", "bild": "/static/login-bg.jpg", "login": "a b"})
        self.assertIn('<span class="name">&lt;b&gt;Neu&lt;/b&gt;</span>', html)
        self.assertNotIn("<b>Neu</b>", html)
        self.assertIn('href="https://x.example/a+b"', html)
        self.assertIn('class="kachel-wrap k-mittel"', html)  # " gross " is no known size

        # Missing label or URL (also blanks only): nothing stored, the grid answers.
        for form in ({"label": "  ", "url": "/x"}, {"label": "X", "url": " \t"}, {"label": "X"}, {}):
            with self.subTest(form=form):
                self.assertEqual(namen(self.assertGrid(c.post("/api/kachel", form))), ["A", "&lt;b&gt;Neu&lt;/b&gt;"])
        self.assertEqual(len(self.gespeichert(name)), 2)

    def test_formwerte_query_und_body(self):
        c, name = self.konto([])
        # Query values count for every method; a body value wins over the query.
        self.assertGrid(c.request("GET", "/api/kachel?label=Q&url=/q"))
        self.assertGrid(c.post("/api/kachel?label=Q2&url=/q2", {"label": "B2"}))
        self.assertGrid(c.request("PUT", "/api/kachel", form={"label": "P", "url": "/p"}))
        self.assertGrid(c.request("PATCH", "/api/kachel?url=/patch", files={}, form={"label": "M"}))
        # DELETE bodies are not form bodies: only the query counts.
        self.assertGrid(c.request("DELETE", "/api/kachel?label=D", form={"url": "/d"}))
        self.assertEqual([(k["label"], k["url"]) for k in self.gespeichert(name)],
                         [("Q", "/q"), ("B2", "/q2"), ("P", "/p"), ("M", "/patch")])

    # ------------------------------------------------------------ index values

    def test_index_werte_beim_loeschen(self):
        faelle = [  # index form value -> remaining labels (None: field missing)
            (None, ["B", "C"]), ("", ["B", "C"]), ("x", ["B", "C"]), (" 1", ["B", "C"]), ("1.0", ["B", "C"]),
            ("0x1", ["B", "C"]), ("1", ["A", "C"]), ("+2", ["A", "B"]), ("-0", ["B", "C"]),
            ("-1", ["A", "B", "C"]), ("3", ["A", "B", "C"]),
            ("9223372036854775807", ["A", "B", "C"]), ("99999999999999999999999", ["A", "B", "C"]),
            ("-9223372036854775808", ["A", "B", "C"]), ("-99999999999999999999999", ["A", "B", "C"]),
        ]
        for wert, rest in faelle:
            with self.subTest(index=wert):
                c, name = self.konto(kacheln("A", "B", "C"))
                form = {} if wert is None else {"index": wert}
                self.assertEqual(namen(self.assertGrid(c.post("/api/kachel/loeschen", form))), rest)
                self.assertEqual(self.labels(name), rest)
                self.assertEqual(self.geschrieben(name), len(rest) == 2)

    def test_verschieben(self):
        faelle = [  # (i, dir) -> stored order, stored?
            (("1", "hoch"), ["B", "A", "C"], True),
            (("1", "runter"), ["A", "C", "B"], True),
            (("0", "hoch"), ["A", "B", "C"], False),
            (("2", "runter"), ["A", "B", "C"], False),
            (("1", "oben"), ["A", "B", "C"], True),      # any other dir: same place, stored
            (("1", " hoch"), ["A", "B", "C"], True),     # dir is not trimmed
            (("x", "runter"), ["B", "A", "C"], True),    # no number: index 0
            (("3", "hoch"), ["A", "B", "C"], False),
            (("9223372036854775807", "runter"), ["A", "B", "C"], False),
            (("-9223372036854775808", "hoch"), ["A", "B", "C"], False),
            (("99999999999999999999", "hoch"), ["A", "B", "C"], False),
        ]
        for (i, richtung), reihe, geschrieben in faelle:
            with self.subTest(i=i, dir=richtung):
                c, name = self.konto(kacheln("A", "B", "C"))
                html = self.assertGrid(c.post("/api/kachel/move", {"i": i, "dir": richtung}))
                self.assertEqual(self.labels(name), reihe)
                self.assertEqual(namen(html), reihe)  # no codes: screen order is stored order
                self.assertEqual(self.geschrieben(name), geschrieben)

        # With ranks the stored order changes but the screen keeps ranking.
        c, name = self.konto([{"label": "B", "url": "/b", "gruppe": "2.0"}, {"label": "A", "url": "/a", "gruppe": "1.0"}])
        html = self.assertGrid(c.post("/api/kachel/move", {"i": "1", "dir": "hoch"}))
        self.assertEqual(self.labels(name), ["A", "B"])
        self.assertEqual(namen(html), ["A", "B"])
        self.assertEqual(indizes(html), [0, 1])

    # ------------------------------------------------------------ update

    def test_aktualisieren(self):
        c, name = self.konto([{"label": "A", "url": "/a", "gruppe": "1.0", "groesse": "klein", "login": "l"},
                              {"label": "B", "url": "/b", "gruppe": "2.0"},
                              {"label": "C", "url": "/c", "gruppe": "2.0"},
                              {"label": "D", "url": "/d", "gruppe": "02.0"}])
        r = c.post("/api/kachel/update", {"i": "0", "label": " A2 ", "url": " /a2 ", "icon": " /i.png ",
                                          "bild": " /b.png ", "groesse": " breit", "login": " neu ", "gruppe": " 2.0 "})
        self.assertGrid(r)
        b = self.gespeichert(name)
        self.assertEqual(b[0], {"label": "A2", "url": "/a2", "icon": "/i.png", "gruppe": "2.0",
                                "groesse": " breit", "bild": "/b.png", "login": "neu"})
        # Every tile that held the new code got the old one; "02.0" is another code.
        self.assertEqual([k.get("gruppe") for k in b], ["2.0", "1.0", "1.0", "02.0"])

        # The own code again: no other tile changes.
        self.assertGrid(c.post("/api/kachel/update", {"i": "0", "label": "A3", "url": "/a", "gruppe": "2.0"}))
        self.assertEqual([k.get("gruppe") for k in self.gespeichert(name)], ["2.0", "1.0", "1.0", "02.0"])

        # An empty code puts the tile into group "0" and leaves the others alone; a
        # missing label clears it, the tile keeps its stored place.
        self.assertGrid(c.post("/api/kachel/update", {"i": "1", "url": "/b"}))
        b = self.gespeichert(name)
        self.assertEqual(b[1], {"label": "", "url": "/b"})
        self.assertEqual([k.get("gruppe") for k in b], ["2.0", None, "1.0", "02.0"])

        # Out of range: nothing stored.
        self.board_setzen(name, b)
        for i in ("4", "-1", "18446744073709551616"):
            with self.subTest(i=i):
                self.assertGrid(c.post("/api/kachel/update", {"i": i, "label": "X"}))
        self.assertFalse(self.geschrieben(name))
        # Body wins over the query for the index too.
        self.assertGrid(c.post("/api/kachel/update?i=3&label=Q", {"i": "2", "url": "/c"}))
        self.assertEqual(self.labels(name), ["A3", "", "Q", "D"])

    # ------------------------------------------------------------ editor

    def test_editor(self):
        c, name = self.konto([{"label": 'Zi"tat <x>', "url": "/a?b=1&c=2", "gruppe": "1.0", "groesse": "riesig",
                               "login": "m", "icon": "/i", "bild": "/b"},
                              {"label": "B", "url": "/b"},
                              {"label": "C", "url": "/c", "groesse": "sehr-lang"}], freischalten=False)
        r = c.get("/api/kachel/form?i=0")
        self.assertEqual(r.status, 200)
        self.assertEqual(r.header("Content-Type"), "text/html; charset=utf-8")
        html = r.text
        self.assertIn("Kachel bearbeiten", html)
        self.assertIn('name="i" value="0"', html)
        self.assertIn('name="label" value="Zi&#34;tat &lt;x&gt;"', html)
        self.assertIn('name="url" value="/a?b=1&amp;c=2"', html)
        self.assertIn('hx-post="/api/kachel/update"', html)
        self.assertIn('hx-get="/api/kachel/grid"', html)
        self.assertIn('hx-post="/api/kachel/loeschen"', html)
        self.assertIn('hx-confirm="Kachel löschen?"', html)
        self.assertEqual(re.findall(r'name="(\w+)"', html),
                         ["i", "label", "url", "login", "icon", "bild", "gruppe", "groesse"])
        self.assertEqual(re.findall(r'<option value="([\w-]+)"', html),
                         ["klein", "mittel", "breit", "gross", "sehr-breit", "sehr-lang", "sehr-gross"])
        self.assertNotIn("selected", html)  # unknown size: nothing marked
        self.assertRegex(c.get("/api/kachel/form?i=1").text, r'<option value="mittel" selected>')
        self.assertRegex(c.get("/api/kachel/form?i=2").text, r'<option value="sehr-lang" selected>')
        # The index comes from the URL query only.
        r = c.request("POST", "/api/kachel/form?i=2", form={"i": "1"})
        self.assertIn('name="i" value="2"', r.text)
        r = c.request("POST", "/api/kachel/form", form={"i": "1"})
        self.assertIn('name="i" value="0"', r.text)
        # A bad index answers the grid.
        for i in ("3", "-1", "99999999999999999999"):
            with self.subTest(i=i):
                self.assertEqual(namen(self.assertGrid(c.get(f"/api/kachel/form?i={i}"))),
                                 ["B", "C", "Zi&#34;tat &lt;x&gt;"])

    # ------------------------------------------------------------ grid and escaping

    def test_grid_und_escaping(self):
        c, name = self.konto([
            {"label": "<script>alert(1)</script>", "url": "javascript:alert(1)", "groesse": "sehr-breit", "gruppe": "1.b"},
            {"label": "Bild", "url": "https://x.example/a b?q=\"'", "bild": "javascript:alert(2)",
             "icon": "data:image/png;base64,AAAA", "groesse": "klein", "gruppe": "2.b"},
            {"label": "Mail", "url": "mailto:it@example.org", "groesse": "Gross", "gruppe": "3.b"},
            {"label": "Login", "url": "/app?x=1", "login": "a&b ä", "gruppe": "10.a"},
            {"label": "Platz", "url": "/u/{login}/s?id={login}", "login": "ä", "gruppe": "2.a"},
            {"label": "Leer", "url": "/u/{login}", "groesse": "sehr-gross"},
        ], freischalten=False)
        html = self.assertGrid(c.get("/api/kachel/grid"))
        self.assertNotIn("<script>", html)
        self.assertIn("&lt;script&gt;alert(1)&lt;/script&gt;", html)
        self.assertNotIn("javascript:", html)
        self.assertNotIn("data:image", html)
        self.assertEqual(html.count('href="#ZgotmplZ"'), 1)
        self.assertEqual(html.count('src="#ZgotmplZ"'), 2)
        self.assertIn('href="https://x.example/a%20b?q=%22%27"', html)
        self.assertIn('href="mailto:it@example.org"', html)
        self.assertIn('href="/app?x=1&amp;login=a%26b+%C3%A4"', html)
        self.assertIn('href="/u/%C3%A4/s?id=%C3%A4"', html)
        self.assertIn('href="/u/%7blogin%7d"', html)  # empty login: the URL as stored
        self.assertEqual(html.count('target="_blank" rel="noopener"'), 6)
        # Blocks by group name (bytes), tiles by rank; widths and size classes.
        bloecke = re.findall(r'<div class="gruppe (c\d)">', html)
        self.assertEqual(bloecke, ["c6", "c2", "c8"])  # groups 0, a, b
        self.assertEqual(namen(html), ["Leer", "Platz", "Login", "&lt;script&gt;alert(1)&lt;/script&gt;", "Bild", "Mail"])
        self.assertEqual(indizes(html), [5, 4, 3, 0, 1, 2])
        self.assertEqual(re.findall(r'class="kachel-wrap (k-[\w-]+)"', html),
                         ["k-sehr-gross", "k-mittel", "k-mittel", "k-sehr-breit", "k-klein", "k-mittel"])
        self.assertIn('hx-vals=\'{"i": "3", "dir": "hoch"}\'', html)
        self.assertIn('hx-vals=\'{"i": "3", "dir": "runter"}\'', html)
        self.assertEqual(html.count('class="werkzeug"'), 6)

    # ------------------------------------------------------------ export

    def test_export(self):
        c, name = self.konto([{"label": "A", "url": "/x", "gruppe": "1.0"}])
        r = c.get("/api/board/export")
        self.assertEqual(r.status, 200)
        self.assertEqual(r.header("Content-Type"), "application/json; charset=utf-8")
        self.assertEqual(r.header("Content-Disposition"), 'attachment; filename="orva-user.conf"')
        self.assertEqual(r.body, b'[\n  {\n    "label": "A",\n    "url": "/x",\n    "gruppe": "1.0"\n  }\n]\n')

        self.board_setzen(name, [{"label": "<&>", "url": "/a?b=1&c=2", "icon": "i", "gruppe": "g",
                                  "groesse": "s", "bild": "b", "login": "l\u2028"}, {"url": "", "label": "ä"}])
        r = c.request("DELETE", "/api/board/export")
        self.assertEqual(r.body.decode(), '[\n  {\n    "label": "\\u003c\\u0026\\u003e",\n    "url": "/a?b=1\\u0026c=2",\n'
                         '    "icon": "i",\n    "gruppe": "g",\n    "groesse": "s",\n    "bild": "b",\n'
                         '    "login": "l\\u2028"\n  },\n  {\n    "label": "ä",\n    "url": ""\n  }\n]\n')
        self.board_setzen(name, [])
        self.assertEqual(c.get("/api/board/export").body, b"[]\n")

    # ------------------------------------------------------------ import

    def importieren(self, c, daten, feld="datei", dateiname="orva-user.conf"):
        return c.post("/api/board/import", files={feld: (dateiname, daten, "application/octet-stream")})

    def test_import_rundreise_und_vorlagen(self):
        quelle, qname = self.konto([{"label": "A", "url": "/x", "gruppe": "1.0", "groesse": "klein"},
                                    {"label": "B", "url": "/y", "login": "z"}, {"label": "C", "url": "/z", "gruppe": "1.0"}])
        datei = quelle.get("/api/board/export").body
        ziel, zname = self.konto(kacheln("Alt1", "Alt2"))
        html = self.assertGrid(self.importieren(ziel, datei, dateiname="irgendwas.txt"))
        self.assertEqual(self.gespeichert(zname), self.gespeichert(qname))
        self.assertEqual(namen(html), ["B", "A", "C"])
        self.assertEqual(ziel.get("/api/board/export").body, datei)

        for datei in ("orva-user.conf", "orva-admin.conf"):
            with self.subTest(datei=datei):
                with open(os.path.join(BOARDS, datei), "rb") as f:
                    inhalt = f.read()
                self.assertGrid(self.importieren(ziel, inhalt))
                self.assertEqual(self.gespeichert(zname), json.loads(inhalt))

    def test_import_sonderfaelle(self):
        c, name = self.konto(kacheln("A"))
        html = self.assertGrid(self.importieren(c, b"[]"))
        self.assertIn(LEER, html)
        self.assertEqual(self.gespeichert(name), [])

        self.board_setzen(name, kacheln("A"))
        html = self.assertGrid(self.importieren(c, b" null "))
        self.assertIn(LEER, html)
        self.assertIsNone(self.gespeichert(name))
        self.assertEqual(c.get("/api/board/export").body, b"null\n")
        # A null board that gets a tile is a list again.
        self.assertGrid(c.post("/api/kachel", {"label": "N", "url": "/n"}))
        self.assertEqual(self.labels(name), ["N"])

        # The first JSON value counts; what follows is ignored. Null elements are empty tiles.
        self.assertGrid(self.importieren(c, b'[{"Label": "K", "URL": "/k", "x": 1}, null] und {noch mehr'))
        self.assertEqual(self.gespeichert(name), [{"label": "K", "url": "/k"}, {"label": "", "url": ""}])

        # Exactly 4 MiB is accepted.
        gross = b"[" + b" " * (4 * 1024 * 1024 - 2) + b"]"
        self.assertGrid(self.importieren(c, gross))
        self.assertEqual(self.gespeichert(name), [])

    def test_import_fehler(self):
        c, name = self.konto(kacheln("A", "B"))
        faelle = [
            ("leere Datei", dict(files={"datei": ("b.conf", b"", "application/json")}), 400, UNGUELTIG),
            ("kein JSON", dict(files={"datei": ("b.conf", b"hallo", "application/json")}), 400, UNGUELTIG),
            ("Objekt", dict(files={"datei": ("b.conf", b'{"label": "A"}', "application/json")}), 400, UNGUELTIG),
            ("Text im Array", dict(files={"datei": ("b.conf", b'["A"]', "application/json")}), 400, UNGUELTIG),
            ("Zahl als Feld", dict(files={"datei": ("b.conf", b'[{"label": 5}]', "application/json")}), 400, UNGUELTIG),
            ("abgebrochen", dict(files={"datei": ("b.conf", b'[{"label": "A"', "application/json")}), 400, UNGUELTIG),
            ("anderes Feld", dict(files={"board": ("b.conf", b"[]", "application/json")}), 400, "keine Datei\n"),
            ("nur Textfeld", dict(files={}, form={"datei": "[]"}), 400, "keine Datei\n"),
            ("URL-kodiert", dict(form={"datei": "[]"}), 400, "Upload fehlerhaft\n"),
            ("ohne Body", dict(form=None, body=b""), 400, "Upload fehlerhaft\n"),
            ("zu gross", dict(files={"datei": ("b.conf", b"[" + b" " * (4 * 1024 * 1024 - 1) + b"]",
                                                "application/json")}), 400, "Upload fehlerhaft\n"),
            ("ohne Grenze", dict(body=b"--x\r\n", headers={"Content-Type": "multipart/form-data"}), 400,
             "Upload fehlerhaft\n"),
            ("kaputt", dict(body=b"--x\r\nContent-Disposition: form-data; name=\"datei\"; filename=\"a\"\r\n\r\n[]",
                            headers={"Content-Type": "multipart/form-data; boundary=x"}), 400, "Upload fehlerhaft\n"),
        ]
        for titel, kw, status, text in faelle:
            with self.subTest(titel):
                r = c.request("POST", "/api/board/import", **kw)
                self.assertText(r, status, text)
                self.assertEqual(self.labels(name), ["A", "B"])
        self.assertFalse(self.geschrieben(name))


class BoardPostgres(BoardSqlite):
    ENGINE = "postgres"


class BoardAuthentik(PortalTest):
    """Sign-in by the proxy header: viewing works, changes need an unlock this mode has no session for."""

    CONFIG = {"authModus": "authentik"}

    def test_checks(self):
        c = self.client()
        kopf = {"X-Authentik-Username": "proxy-" + uuid.uuid4().hex[:6]}
        r = c.get("/api/kachel/grid", headers=kopf)
        self.assertEqual(r.status, 200, r)
        self.assertIn(LEER, r.text)
        r = c.post("/api/kachel", {"label": "A", "url": "/a"}, headers=kopf)
        self.assertEqual((r.status, r.text), (403, GESPERRT))
        r = c.get("/api/kachel/grid")
        self.assertEqual((r.status, r.text), (401, "nicht angemeldet\n"))
