"""Announcements: the slideshow page, upload, serving and deletion of its files."""
import email.utils
import hashlib
import http.client
import os
import re
import resource
import secrets
import shutil
import signal
import sqlite3
import stat
import subprocess
import time
import unittest

import portal
from portal import Portal, PortalTest

PNG = b"\x89PNG\r\n\x1a\n" + bytes(range(256)) * 4
PDF = b"%PDF-1.4\n1 0 obj<<>>endobj\ntrailer<<>>\n%%EOF\n"
MiB = 1 << 20


def slides(html):
    """(index, url, typ, name) of every slide of the page, in page order."""
    aus = []
    for m in re.finditer(r'<figure class="slide" data-index="(\d+)"[^>]*>(.*?)</figure>', html, re.S):
        inhalt = m.group(2)
        bild = re.search(r'<img src="([^"]*)" alt="([^"]*)"', inhalt)
        pdf = re.search(r'<iframe src="([^"]*)" title="([^"]*)"', inhalt)
        treffer, typ = (bild, "bild") if bild else (pdf, "pdf")
        aus.append((int(m.group(1)), treffer.group(1), typ, treffer.group(2)))
    return aus


def leser_anlegen(p, name="leser"):
    """A second account with role "user" and the admin's password."""
    db = sqlite3.connect(p.pfad("orvana.db"), timeout=10)
    with db:
        db.execute("INSERT INTO benutzer (name, passwort_hash, rolle, email, pw_aendern) "
                   "SELECT ?, passwort_hash, 'user', '', 0 FROM benutzer WHERE name = ?", (name, portal.ADMIN))
    db.close()


def gross_hochladen(p, c, dateiname, groesse, feld="datei"):
    """Streams a multipart upload of `groesse` zero bytes without holding it in memory."""
    grenze = "----ank" + secrets.token_hex(8)
    kopf = (f'--{grenze}\r\nContent-Disposition: form-data; name="{feld}"; filename="{dateiname}"\r\n'
            f"Content-Type: application/pdf\r\n\r\n").encode()
    schluss = f"\r\n--{grenze}--\r\n".encode()
    block = b"%PDF" + b"\0" * (MiB - 4)

    def teile():
        yield kopf
        rest = groesse
        while rest > 0:
            n = min(rest, MiB)
            yield block[:n]
            rest -= n
        yield schluss

    conn = http.client.HTTPConnection("127.0.0.1", p.port, timeout=300)
    try:
        conn.request("POST", "/api/ank/upload", body=teile(), headers={
            "Content-Type": f"multipart/form-data; boundary={grenze}",
            "Content-Length": str(len(kopf) + groesse + len(schluss)),
            "Cookie": "; ".join(f"{k}={v}" for k, v in c.cookies.items()),
            "X-Forwarded-For": c.ip})
        r = conn.getresponse()
        return portal.Antwort(r.status, r.getheaders(), r.read())
    finally:
        conn.close()


def null_hash(groesse):
    h = hashlib.sha256()
    block = b"%PDF" + b"\0" * (MiB - 4)
    rest = groesse
    while rest > 0:
        n = min(rest, MiB)
        h.update(block[:n])
        rest -= n
    return h.hexdigest()


def datei_hash(pfad):
    h = hashlib.sha256()
    with open(pfad, "rb") as f:
        for b in iter(lambda: f.read(MiB), b""):
            h.update(b)
    return h.hexdigest()


class AnkBasis(PortalTest):
    UMASK = 0o022

    @classmethod
    def setUpClass(cls):
        # The portal inherits this umask, so the modes below show what it asked for.
        alt = os.umask(cls.UMASK)
        try:
            super().setUpClass()
        finally:
            os.umask(alt)

    def setUp(self):
        super().setUp()
        self.ordner = self.portal.pfad("ankuendigungen")
        shutil.rmtree(self.ordner, ignore_errors=True)
        self.admin_c = self.admin()

    def legen(self, name, daten=b"x"):
        os.makedirs(self.ordner, exist_ok=True)
        pfad = os.path.join(self.ordner, name)
        os.makedirs(os.path.dirname(pfad), exist_ok=True)
        with open(pfad, "wb") as f:
            f.write(daten)
        return pfad

    def hochladen(self, name, daten=PNG, c=None, feld="datei"):
        return (c or self.admin_c).post("/api/ank/upload", files={feld: (name, daten, "application/octet-stream")})

    def inhalt(self):
        return sorted(os.listdir(self.ordner)) if os.path.isdir(self.ordner) else []

    def assertUmleitung(self, r, ziel="/ankuendigungen"):
        self.assertEqual(r.status, 303, r)
        self.assertEqual(r.header("Location"), ziel)

    def assertTextFehler(self, r, status, meldung):
        self.assertEqual((r.status, r.text), (status, meldung + "\n"))
        self.assertEqual(r.header("Content-Type"), "text/plain; charset=utf-8")
        self.assertEqual(r.header("X-Content-Type-Options"), "nosniff")


class SeiteUndUpload(AnkBasis):
    UMASK = 0  # modes as requested: folder 0750, file 0666

    def test_leere_seite_dann_erster_upload_legt_ordner_an(self):
        r = self.admin_c.get("/ankuendigungen")
        self.assertEqual(r.status, 200)
        self.assertEqual(r.header("Content-Type"), "text/html; charset=utf-8")
        t = r.text
        self.assertIn('<html lang="de">', t)
        self.assertIn('<meta name="viewport" content="width=device-width, initial-scale=1">', t)
        self.assertIn("<title>Orvana-Portal – Ankündigungen</title>", t)
        self.assertIn("Orvana-Portal · Ankündigungen", t)
        self.assertIn('href="/">← Board</a>', t)
        self.assertNotIn("htmx", t)
        self.assertIn("Noch keine Ankündigungen.", t)
        self.assertIn("Oben rechts ein Bild/PDF hochladen.", t)
        form = re.search(r'<form class="upload"[^>]*>.*?</form>', t, re.S).group(0)
        for teil in ('method="post"', 'action="/api/ank/upload"', 'enctype="multipart/form-data"',
                     'type="file" name="datei" accept="image/*,application/pdf" required', ">Hochladen</button>"):
            self.assertIn(teil, form)
        self.assertFalse(os.path.exists(self.ordner))

        self.assertUmleitung(self.hochladen("Foto Sommer (1).JPG"))
        st = os.stat(self.ordner)
        self.assertEqual(stat.S_IMODE(st.st_mode), 0o750)
        pfad = os.path.join(self.ordner, "Foto Sommer _1_.JPG")
        self.assertEqual(stat.S_IMODE(os.stat(pfad).st_mode), 0o666)
        with open(pfad, "rb") as f:
            self.assertEqual(f.read(), PNG)
        self.assertEqual(self.inhalt(), ["Foto Sommer _1_.JPG"])  # no temporary file left behind

        t = self.admin_c.get("/ankuendigungen").text
        self.assertEqual(slides(t), [(0, "/ank/Foto%20Sommer%20_1_.JPG", "bild", "Foto Sommer _1_.JPG")])
        self.assertNotIn("Noch keine Ankündigungen.", t)
        for teil in ('id="prev"', "‹</button>", 'id="next"', "›</button>", 'action="/api/ank/loeschen"',
                     'name="name" value="Foto Sommer _1_.JPG"', ">löschen</button>", "Ankündigung löschen?"):
            self.assertIn(teil, t)

    def test_gespeicherte_namen_und_urls(self):
        faelle = [
            # sent name, stored name, URL, type
            ("Foto Sommer (1).JPG", "Foto Sommer _1_.JPG", "/ank/Foto%20Sommer%20_1_.JPG", "bild"),
            ("Übersicht.pdf", "_bersicht.pdf", "/ank/_bersicht.pdf", "pdf"),
            ("C:\\Users\\Eva\\Desktop\\Plan 2024.png", "C__Users_Eva_Desktop_Plan 2024.png",
             "/ank/C__Users_Eva_Desktop_Plan%202024.png", "bild"),
            ("../../../ausbruch.gif", "ausbruch.gif", "/ank/ausbruch.gif", "bild"),
            ("/etc/cron.d/job.webp", "job.webp", "/ank/job.webp", "bild"),
            ("  Leerzeichen.bmp  ", "Leerzeichen.bmp", "/ank/Leerzeichen.bmp", "bild"),
            ("Straße&Co.jpeg", "Stra_e_Co.jpeg", "/ank/Stra_e_Co.jpeg", "bild"),
        ]
        for gesendet, gespeichert, _, _ in faelle:
            self.assertUmleitung(self.hochladen(gesendet, PDF))
        self.assertEqual(self.inhalt(), sorted(f[1] for f in faelle))
        self.assertFalse(os.path.exists(self.portal.pfad("ausbruch.gif")))
        erwartet = sorted((f[2], f[3], f[1]) for f in faelle)
        gefunden = sorted((u, typ, n) for _, u, typ, n in slides(self.admin_c.get("/ankuendigungen").text))
        self.assertEqual(gefunden, erwartet)
        for _, gespeichert, url, _ in faelle:
            r = self.admin_c.get(url)
            self.assertEqual((r.status, r.body), (200, PDF), url)

    def test_gleicher_name_ersetzt_die_datei(self):
        self.hochladen("plan.pdf", b"%PDF-alt")
        self.hochladen("plan.pdf", PDF)
        self.assertEqual(self.inhalt(), ["plan.pdf"])
        self.assertEqual(self.admin_c.get("/ank/plan.pdf").body, PDF)

    def test_grosser_upload_ueber_temporaere_datei(self):
        # Above the 32 MiB memory threshold the part goes to a temporary file, which is
        # moved into the folder.
        groesse = 40 * MiB
        r = gross_hochladen(self.portal, self.admin_c, "gross.pdf", groesse)
        self.assertUmleitung(r)
        pfad = os.path.join(self.ordner, "gross.pdf")
        self.assertEqual(os.path.getsize(pfad), groesse)
        self.assertEqual(stat.S_IMODE(os.stat(pfad).st_mode), 0o666)
        self.assertEqual(datei_hash(pfad), null_hash(groesse))
        self.assertEqual(self.inhalt(), ["gross.pdf"])

    def test_reihenfolge_und_auswahl_der_folien(self):
        for n in ["b.png", "a.png", "A.png", "Z.pdf", "_x.gif", "10.jpg", "9.jpg", "notiz.txt", "ohne",
                  "bild.svg", "Grüße.png"]:
            self.legen(n)
        os.makedirs(os.path.join(self.ordner, "ordner.png"))
        self.legen("unter/tief.png")
        namen = [n for _, _, _, n in slides(self.admin_c.get("/ankuendigungen").text)]
        # byte order: digits, upper case, "_", lower case, then UTF-8 beyond ASCII
        self.assertEqual(namen, ["10.jpg", "9.jpg", "A.png", "Grüße.png", "Z.pdf", "_x.gif", "a.png", "b.png"])
        seite = slides(self.admin_c.get("/ankuendigungen").text)
        self.assertEqual([i for i, _, _, _ in seite], list(range(8)))
        self.assertIn((3, "/ank/Gr%C3%BC%C3%9Fe.png", "bild", "Grüße.png"), seite)
        self.assertIn((4, "/ank/Z.pdf", "pdf", "Z.pdf"), seite)
        # files the page does not show are served all the same
        for url in ["/ank/notiz.txt", "/ank/ohne", "/ank/unter/tief.png", "/ank/Gr%C3%BC%C3%9Fe.png"]:
            self.assertEqual(self.admin_c.get(url).status, 200, url)

    def test_seite_escaped_namen(self):
        self.legen("<b>&'x\".png")
        t = self.admin_c.get("/ankuendigungen").text
        self.assertNotIn("<b>&", t)
        self.assertIn('alt="&lt;b&gt;&amp;&#39;x&#34;.png"', t)
        self.assertIn('src="/ank/%3Cb%3E&amp;%27x%22.png"', t)
        self.assertEqual(self.admin_c.get("/ank/%3Cb%3E&%27x%22.png").status, 200)


class Rechte(AnkBasis):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        leser_anlegen(cls.portal)

    def leser(self):
        c = self.client()
        c.login("leser", portal.ADMIN_PW)
        return c

    def test_nicht_admin_sieht_folien_ohne_steuerung_und_bekommt_403(self):
        c = self.leser()
        t = c.get("/ankuendigungen").text
        self.assertIn("Noch keine Ankündigungen.", t)
        self.assertNotIn("Oben rechts ein Bild/PDF hochladen.", t)
        self.assertNotIn("/api/ank/upload", t)

        self.legen("a.png", PNG)
        t = c.get("/ankuendigungen").text
        self.assertEqual(slides(t), [(0, "/ank/a.png", "bild", "a.png")])
        self.assertNotIn("/api/ank/upload", t)
        self.assertNotIn("/api/ank/loeschen", t)
        self.assertNotIn("löschen</button>", t)
        self.assertEqual(c.get("/ank/a.png").body, PNG)

        self.assertTextFehler(self.hochladen("b.png", c=c), 403, "nur für Admins")
        self.assertTextFehler(c.post("/api/ank/loeschen", {"name": "a.png"}), 403, "nur für Admins")
        self.assertTextFehler(c.get("/api/ank/loeschen?name=a.png"), 403, "nur für Admins")
        self.assertEqual(self.inhalt(), ["a.png"])

    def test_ohne_anmeldung_zur_anmeldung(self):
        self.legen("a.png", PNG)
        c = self.client()
        for pfad in ["/ankuendigungen", "/ank/a.png", "/ank/", "/api/ank/loeschen?name=a.png"]:
            r = c.get(pfad)
            self.assertEqual((r.status, r.header("Location")), (303, "/login"), pfad)
        self.assertEqual(self.hochladen("b.png", c=c).status, 303)
        self.assertEqual(self.inhalt(), ["a.png"])


class Ausliefern(AnkBasis):
    def test_inhaltstypen_und_nosniff(self):
        faelle = [
            ("bild.png", PNG, "image/png"),
            ("foto.JPG", b"\xff\xd8\xff\xe0", "image/jpeg"),
            ("alt.bmp", b"BM....", "image/bmp"),
            ("doku.pdf", PDF, "application/pdf"),
            ("notiz.txt", b"hallo", "text/plain; charset=utf-8"),
            # no known extension: the first bytes decide, and markup never becomes HTML
            ("ohne_endung", PNG, "image/png"),
            ("pdf_ohne_endung", PDF, "application/pdf"),
            ("seite", b"<html><script>alert(1)</script></html>", "text/plain; charset=utf-8"),
            ("binaer", b"\x00\x01\x02\x03", "application/octet-stream"),
        ]
        for name, daten, typ in faelle:
            self.legen(name, daten)
        for name, daten, typ in faelle:
            r = self.admin_c.get("/ank/" + name)
            self.assertEqual((r.status, r.header("Content-Type"), r.body), (200, typ, daten), name)
            self.assertEqual(r.header("X-Content-Type-Options"), "nosniff", name)

    def test_last_modified_bedingte_anfragen_bereiche_und_head(self):
        pfad = self.legen("a.pdf", bytes(range(100)))
        mtime = 1_700_000_000
        os.utime(pfad, (mtime, mtime))
        c = self.admin_c
        r = c.get("/ank/a.pdf")
        self.assertEqual(r.header("Last-Modified"), email.utils.formatdate(mtime, usegmt=True))
        self.assertEqual(r.header("Accept-Ranges"), "bytes")

        faelle = [
            ({"If-Modified-Since": email.utils.formatdate(mtime, usegmt=True)}, 304),
            ({"If-Modified-Since": email.utils.formatdate(mtime + 60, usegmt=True)}, 304),
            ({"If-Modified-Since": email.utils.formatdate(mtime - 60, usegmt=True)}, 200),
            ({"If-Unmodified-Since": email.utils.formatdate(mtime - 60, usegmt=True)}, 412),
            ({"If-Unmodified-Since": email.utils.formatdate(mtime, usegmt=True)}, 200),
        ]
        for kopf, status in faelle:
            r = c.get("/ank/a.pdf", headers=kopf)
            self.assertEqual(r.status, status, kopf)
            self.assertEqual(r.body, b"" if status != 200 else bytes(range(100)), kopf)

        r = c.get("/ank/a.pdf", headers={"Range": "bytes=10-19"})
        self.assertEqual((r.status, r.header("Content-Range"), r.body), (206, "bytes 10-19/100", bytes(range(10, 20))))
        r = c.get("/ank/a.pdf", headers={"Range": "bytes=-5"})
        self.assertEqual((r.status, r.body), (206, bytes(range(95, 100))))
        r = c.get("/ank/a.pdf", headers={"Range": "bytes=0-1,98-"})
        self.assertEqual(r.status, 206)
        self.assertTrue(r.header("Content-Type").startswith("multipart/byteranges; boundary="))
        self.assertIn(b"Content-Range: bytes 98-99/100", r.body)
        r = c.get("/ank/a.pdf", headers={"Range": "bytes=200-"})
        self.assertEqual((r.status, r.header("Content-Range")), (416, "bytes */100"))
        # a range that no longer matches the file's date gets the whole file
        r = c.get("/ank/a.pdf", headers={"Range": "bytes=0-9", "If-Range": email.utils.formatdate(mtime - 1, usegmt=True)})
        self.assertEqual((r.status, len(r.body)), (200, 100))

        r = c.request("HEAD", "/ank/a.pdf")
        self.assertEqual((r.status, r.body, r.header("Content-Length")), (200, b"", "100"))
        self.assertEqual(r.header("Content-Type"), "application/pdf")

    def test_ordnerliste_umleitungen_und_404(self):
        self.legen("b.png")
        self.legen("a b.pdf")
        self.legen("unter/c.png")
        c = self.admin_c
        r = c.get("/ank/")
        self.assertEqual((r.status, r.header("Content-Type")), (200, "text/html; charset=utf-8"))
        self.assertEqual(re.findall(r'<a href="([^"]*)">([^<]*)</a>', r.text),
                         [("./a%20b.pdf", "a b.pdf"), ("./b.png", "b.png"), ("./unter/", "unter/")])
        self.assertEqual(re.findall(r'<a href="([^"]*)">', c.get("/ank/unter/").text), ["./c.png"])
        self.assertEqual((c.get("/ank").status, c.get("/ank").header("Location")), (301, "/ank/"))
        r = c.get("/ank/unter")
        self.assertEqual((r.status, r.header("Location")), (301, "./unter/"))
        r = c.get("/ank/b.png/")
        self.assertEqual((r.status, r.header("Location")), (301, "../b.png"))
        for pfad in ["/ank/fehlt.png", "/ank/unter/fehlt.png", "/ank/b.png%00.txt"]:
            self.assertTextFehler(c.get(pfad), 404, "404 page not found")

        shutil.rmtree(self.ordner)
        self.assertTextFehler(c.get("/ank/"), 404, "404 page not found")
        self.assertTextFehler(c.get("/ank/b.png"), 404, "404 page not found")

    def test_nie_ausserhalb_des_ordners(self):
        geheim = self.portal.pfad("geheim.txt")
        with open(geheim, "w") as f:
            f.write("GEHEIM")
        self.legen("innen.png", PNG)
        os.symlink(geheim, os.path.join(self.ordner, "link_raus.png"))
        os.symlink("../geheim.txt", os.path.join(self.ordner, "link_relativ.png"))
        os.symlink(self.portal.dir, os.path.join(self.ordner, "ordner_raus"))
        os.symlink("innen.png", os.path.join(self.ordner, "link_innen.png"))
        c = self.admin_c
        for pfad in ["/ank/link_raus.png", "/ank/link_relativ.png", "/ank/ordner_raus/geheim.txt",
                     "/ank/ordner_raus/", "/ank/%2e%2e/geheim.txt", "/ank/..%2fgeheim.txt",
                     "/ank/%2e%2e%2fconfig.json", "/ank/..%5cgeheim.txt"]:
            r = c.get(pfad)
            self.assertNotIn(b"GEHEIM", r.body, pfad)
            self.assertNotIn(b'"port"', r.body, pfad)
            self.assertIn(r.status, (301, 404), pfad)
        # a link that stays inside the folder is served
        self.assertEqual(c.get("/ank/link_innen.png").body, PNG)


class FehlerhafteEingaben(AnkBasis):
    def test_upload_fehler(self):
        c = self.admin_c
        faelle = [
            # (description, request arguments, status, message)
            ("URL-encoded body", dict(method="POST", form={"datei": "x.png"}), 400, "Upload fehlerhaft oder zu groß"),
            ("no body", dict(method="POST"), 400, "Upload fehlerhaft oder zu groß"),
            ("multipart without boundary", dict(method="POST", body=b"--x--", headers={"Content-Type": "multipart/form-data"}),
             400, "Upload fehlerhaft oder zu groß"),
            ("not multipart at all", dict(method="POST", body=b"\x00garbage",
                                          headers={"Content-Type": "multipart/form-data; boundary=XX"}),
             400, "Upload fehlerhaft oder zu groß"),
            ("cut off before the closing boundary",
             dict(method="POST", body=b'--XX\r\nContent-Disposition: form-data; name="datei"; filename="halb.png"\r\n\r\nabc',
                  headers={"Content-Type": "multipart/form-data; boundary=XX"}),
             400, "Upload fehlerhaft oder zu groß"),
        ]
        for beschreibung, kw, status, meldung in faelle:
            methode = kw.pop("method")
            if "form" in kw:
                r = c.post("/api/ank/upload", kw["form"])
            else:
                r = c.request(methode, "/api/ank/upload", **kw)
            self.assertTextFehler(r, status, meldung)
        for name in ["bericht.docx", "bild.svg", "skript.png.exe", "ohne", "..", "/", "   ", "Übersicht",
                     "x.png/..", "C:\\temp\\bericht.docx"]:
            self.assertTextFehler(self.hochladen(name), 400, "nur Bilder oder PDF erlaubt")
        self.assertEqual(self.inhalt(), [])
        self.assertFalse(os.path.exists(self.ordner))

    def test_ohne_dateiteil_zurueck_zur_seite(self):
        c = self.admin_c
        self.assertUmleitung(c.post("/api/ank/upload", files={}, form={"name": "x.png"}))
        self.assertUmleitung(self.hochladen("anderes.png", feld="bild"))
        self.assertUmleitung(c.request("POST", "/api/ank/upload",
                                       body=b'--XX\r\nContent-Disposition: form-data; name="datei"; filename=""\r\n\r\n\r\n--XX--\r\n',
                                       headers={"Content-Type": "multipart/form-data; boundary=XX"}))
        self.assertEqual(self.inhalt(), [])

    def test_upload_ueber_der_grenze(self):
        self.hochladen("gross.pdf", PDF)
        tmp = os.environ.get("TMPDIR") or "/tmp"
        vorher = set(os.listdir(tmp))
        r = gross_hochladen(self.portal, self.admin_c, "gross.pdf", 256 * MiB + 1)
        self.assertTextFehler(r, 400, "Upload fehlerhaft oder zu groß")
        self.assertEqual(self.inhalt(), ["gross.pdf"])
        self.assertEqual(self.admin_c.get("/ank/gross.pdf").body, PDF)
        self.assertEqual([n for n in set(os.listdir(tmp)) - vorher if n.startswith("orvana-upload-")], [])

    def test_ziel_ist_ein_link_nach_aussen(self):
        # Uploading over a symbolic link replaces the link; its target stays untouched.
        geheim = self.portal.pfad("geheim.png")
        with open(geheim, "wb") as f:
            f.write(b"GEHEIM")
        os.makedirs(self.ordner)
        os.symlink(geheim, os.path.join(self.ordner, "ziel.png"))
        self.assertUmleitung(self.hochladen("ziel.png", PNG))
        self.assertFalse(os.path.islink(os.path.join(self.ordner, "ziel.png")))
        with open(geheim, "rb") as f:
            self.assertEqual(f.read(), b"GEHEIM")
        self.assertEqual(self.admin_c.get("/ank/ziel.png").body, PNG)

    def test_datei_kann_nicht_angelegt_werden(self):
        os.makedirs(os.path.join(self.ordner, "belegt.png", "voll"))
        self.assertTextFehler(self.hochladen("belegt.png"), 500, "Schreibfehler")
        self.assertTextFehler(self.hochladen("x" * 300 + ".png"), 500, "Schreibfehler")
        self.assertEqual(self.inhalt(), ["belegt.png"])  # no half-written file left

    def test_loeschen(self):
        c = self.admin_c
        for n in ["a.png", "b.pdf", "notiz.txt", "Grüße.png"]:
            self.legen(n)
        os.makedirs(os.path.join(self.ordner, "leer"))
        self.legen("voll/x.png")
        draussen = self.portal.pfad("draussen.png")
        with open(draussen, "w") as f:
            f.write("bleibt")
        os.symlink(draussen, os.path.join(self.ordner, "link.png"))

        self.assertUmleitung(c.post("/api/ank/loeschen", {"name": "a.png"}))
        self.assertUmleitung(c.get("/api/ank/loeschen?name=notiz.txt"))  # any method, type not checked
        self.assertUmleitung(c.post("/api/ank/loeschen", {"name": "leer"}))
        self.assertUmleitung(c.post("/api/ank/loeschen", {"name": "voll"}))  # not empty: stays
        self.assertUmleitung(c.post("/api/ank/loeschen", {"name": "Grüße.png"}))  # cleaned to another name
        self.assertUmleitung(c.post("/api/ank/loeschen", {"name": "fehlt.png"}))
        self.assertUmleitung(c.post("/api/ank/loeschen", {"name": ""}))
        self.assertUmleitung(c.post("/api/ank/loeschen", {"name": ".."}))
        self.assertUmleitung(c.post("/api/ank/loeschen", {"name": "link.png"}))
        self.assertEqual(self.inhalt(), ["Grüße.png", "b.pdf", "voll"])
        with open(draussen) as f:
            self.assertEqual(f.read(), "bleibt")

    def test_loeschen_klettert_nicht_aus_dem_ordner(self):
        c = self.admin_c
        draussen = self.portal.pfad("ziel.png")
        for pfad in [draussen, self.legen("ziel.png")]:
            with open(pfad, "w") as f:
                f.write("x")
        for name in ["../ziel.png", "..\\ziel.png", "../../" + os.path.basename(self.portal.dir) + "/config.json",
                     "/etc/../ziel.png"]:
            self.assertUmleitung(c.post("/api/ank/loeschen", {"name": name}))
        self.assertTrue(os.path.exists(draussen))
        self.assertTrue(os.path.exists(self.portal.pfad("config.json")))
        self.assertEqual(self.inhalt(), [])  # only the file of that last name inside the folder


class OrdnerNichtAnlegbar(AnkBasis):
    # The folder would have to be created below a regular file.
    CONFIG = {"ankPfad": "config.json/ank"}

    def setUp(self):
        PortalTest.setUp(self)
        self.admin_c = self.admin()

    def test_speicher_nicht_verfuegbar(self):
        self.assertIn("Noch keine Ankündigungen.", self.admin_c.get("/ankuendigungen").text)
        self.assertTextFehler(self.hochladen("a.png"), 500, "Speicher nicht verfügbar")


class AnderesDateisystem(AnkBasis):
    # Temporary upload files on another file system than the folder: copied, not moved.
    ENV = {"TMPDIR": "/dev/shm"}
    UMASK = 0o027

    def setUp(self):
        if not os.path.isdir("/dev/shm") or os.stat("/dev/shm").st_dev == os.stat("/tmp").st_dev:
            self.skipTest("no second file system for temporary files")
        super().setUp()

    def test_grosser_upload_wird_kopiert(self):
        groesse = 33 * MiB
        self.assertUmleitung(gross_hochladen(self.portal, self.admin_c, "kopie.pdf", groesse))
        pfad = os.path.join(self.ordner, "kopie.pdf")
        self.assertEqual(datei_hash(pfad), null_hash(groesse))
        self.assertEqual(stat.S_IMODE(os.stat(pfad).st_mode), 0o640)
        self.assertEqual(stat.S_IMODE(os.stat(self.ordner).st_mode), 0o750)
        self.assertEqual(self.inhalt(), ["kopie.pdf"])
        self.assertEqual([n for n in os.listdir("/dev/shm") if n.startswith("orvana-upload-")], [])


class KopierFehler(unittest.TestCase):
    """A write that fails part-way (file size limit of the process) logs the error and keeps
    the previous file of that name intact."""

    GRENZE = 2 * MiB

    @classmethod
    def setUpClass(cls):
        cls.portal = Portal(starten=False)
        p = cls.portal
        p.config_schreiben()
        p._log = open(p.pfad("stderr.log"), "wb")

        def begrenzen():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (cls.GRENZE, cls.GRENZE))

        p.proc = subprocess.Popen([os.path.abspath(portal.BIN)], cwd=p.dir, env=p.env,
                                  stdout=subprocess.DEVNULL, stderr=p._log, preexec_fn=begrenzen)
        p.warte_bereit()

    @classmethod
    def tearDownClass(cls):
        cls.portal.close()

    def test_abgebrochene_kopie(self):
        c = self.portal.client()
        c.login()
        r = c.post("/api/ank/upload", files={"datei": ("plan.pdf", PDF, "application/pdf")})
        self.assertEqual(r.status, 303)
        r = c.post("/api/ank/upload", files={"datei": ("plan.pdf", b"%PDF" + b"\0" * (3 * MiB), "application/pdf")})
        self.assertEqual((r.status, r.header("Location")), (303, "/ankuendigungen"))
        ordner = self.portal.pfad("ankuendigungen")
        self.assertEqual(os.listdir(ordner), ["plan.pdf"])
        with open(os.path.join(ordner, "plan.pdf"), "rb") as f:
            self.assertEqual(f.read(), PDF)
        deadline = time.time() + 5
        while "ank upload: " not in self.portal.log() and time.time() < deadline:
            time.sleep(0.05)
        self.assertRegex(self.portal.log(), r"\d{4}/\d\d/\d\d \d\d:\d\d:\d\d ank upload: write ankuendigungen/plan\.pdf: file too large\n")


if __name__ == "__main__":
    unittest.main()
