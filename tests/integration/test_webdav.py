"""The per-account WebDAV share against the real binary and real WebDAV clients.

Accounts beyond the initial administrator are written straight into the SQLite file
with a bcrypt hash from htpasswd (apache2-utils); the share reads the table on every
request, so no restart is needed.
"""
import base64
import hashlib
import http.client
import os
import re
import shutil
import socket
import sqlite3
import subprocess
import tempfile
import threading
import time
import unittest

from portal import ADMIN, ADMIN_PW, Portal

REALM = 'Basic realm="Orvana-Portal WebDAV"'


def bcrypt_hash(passwort):
    aus = subprocess.run(["htpasswd", "-nbBC", "10", "x", passwort], capture_output=True, text=True,
                         check=True).stdout.strip()
    h = aus.split(":", 1)[1]
    return "$2a$" + h[4:]  # htpasswd writes $2y$, the same algorithm


def konto_anlegen(portal, name, passwort, email=""):
    db = sqlite3.connect(portal.pfad("orvana.db"), timeout=10)
    try:
        db.execute("INSERT INTO benutzer (name, passwort_hash, rolle, email) VALUES (?, ?, 'user', ?)",
                   (name, bcrypt_hash(passwort), email))
        db.commit()
    finally:
        db.close()


class Antwort:
    def __init__(self, status, headers, body):
        self.status, self.headers, self.body = status, headers, body

    def header(self, name):
        return self.headers.get(name.lower())

    @property
    def text(self):
        return self.body.decode("utf-8", "replace")

    def __repr__(self):
        return f"<Antwort {self.status} {self.text[:300]!r}>"


class Dav:
    """A WebDAV client of one account; paths are sent exactly as given."""

    def __init__(self, portal, user, passwort):
        self.portal = portal
        self.auth = "Basic " + base64.b64encode(f"{user}:{passwort}".encode()).decode()

    def req(self, methode, pfad, body=None, headers=None, auth=True):
        h = {"Authorization": self.auth} if auth else {}
        h.update(headers or {})
        conn = http.client.HTTPConnection("127.0.0.1", self.portal.port, timeout=120)
        try:
            conn.putrequest(methode, pfad, skip_accept_encoding=True, skip_host="Host" in h)
            if body is not None and "Content-Length" not in h and "Transfer-Encoding" not in h:
                h["Content-Length"] = str(len(body))
            for k, v in h.items():
                conn.putheader(k, v)
            conn.endheaders()
            if body is not None:
                conn.send(body)
            r = conn.getresponse()
            return Antwort(r.status, {k.lower(): v for k, v in r.getheaders()}, r.read())
        finally:
            conn.close()

    def put(self, pfad, daten, **kw):
        return self.req("PUT", pfad, body=daten, **kw)

    def get(self, pfad, **kw):
        return self.req("GET", pfad, **kw)

    def propfind(self, pfad, tiefe="1", body=None):
        return self.req("PROPFIND", pfad, body=body, headers={"Depth": tiefe})

    def lock(self, pfad, exklusiv=True, headers=None):
        scope = "exclusive" if exklusiv else "shared"
        body = (f'<?xml version="1.0"?><D:lockinfo xmlns:D="DAV:"><D:lockscope><D:{scope}/></D:lockscope>'
                f'<D:locktype><D:write/></D:locktype><D:owner>test</D:owner></D:lockinfo>').encode()
        return self.req("LOCK", pfad, body=body, headers=headers)


def hrefs(antwort):
    return re.findall(r"<D:href>([^<]*)</D:href>", antwort.text)


class WebDAVShareTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.portal = Portal()
        konto_anlegen(cls.portal, "anna", "anna-pw-1", "anna@example.org")
        konto_anlegen(cls.portal, "bert", "bert-pw-2")
        konto_anlegen(cls.portal, "team.nord", "nord-pw")
        konto_anlegen(cls.portal, "büro", "buero-pw")
        cls.anna = Dav(cls.portal, "anna", "anna-pw-1")
        cls.bert = Dav(cls.portal, "bert", "bert-pw-2")
        cls.daten = cls.portal.pfad("files")

    @classmethod
    def tearDownClass(cls):
        cls.portal.close()

    def ordner(self, *teile):
        return os.path.join(self.daten, *teile)

    # --- authentication -------------------------------------------------------------

    def test_ohne_gueltige_anmeldung_401_mit_realm(self):
        admin = self.portal.client()
        admin.login()
        sitzung = "; ".join(f"{k}={v}" for k, v in admin.cookies.items())
        faelle = {
            "ohne Header": None,
            "kein Basic": "Bearer abc",
            "kaputtes base64": "Basic ***",
            "ohne Doppelpunkt": "Basic " + base64.b64encode(b"anna").decode(),
            "falsches Passwort": "Basic " + base64.b64encode(b"anna:falsch").decode(),
            "unbekanntes Konto": "Basic " + base64.b64encode(b"niemand:anna-pw-1").decode(),
            "E-Mail als Name": "Basic " + base64.b64encode(b"anna@example.org:anna-pw-1").decode(),
        }
        for fall, kopf in faelle.items():
            with self.subTest(fall):
                h = {"Cookie": sitzung}
                if kopf:
                    h["Authorization"] = kopf
                r = self.anna.req("PROPFIND", "/webdav/", headers=h, auth=False)
                self.assertEqual(r.status, 401, r)
                self.assertEqual(r.header("WWW-Authenticate"), REALM)
                self.assertEqual(r.text, "Anmeldung erforderlich\n")

    def test_falsche_passwoerter_sperren_nicht(self):
        falsch = Dav(self.portal, "bert", "nein")
        for _ in range(3):
            self.assertEqual(falsch.propfind("/webdav/").status, 401)
        self.assertEqual(self.bert.propfind("/webdav/").status, 207)

    def test_admin_und_ordnernamen(self):
        self.assertEqual(Dav(self.portal, ADMIN, ADMIN_PW).propfind("/webdav/", "0").status, 207)
        self.assertEqual(Dav(self.portal, "team.nord", "nord-pw").propfind("/webdav/").status, 207)
        self.assertTrue(os.path.isdir(self.ordner("team_nord")))
        self.assertEqual(Dav(self.portal, "büro", "buero-pw").propfind("/webdav/").status, 207)
        self.assertTrue(os.path.isdir(self.ordner("b_ro")))
        self.assertEqual(os.stat(self.ordner("b_ro")).st_mode & 0o777, 0o750 & ~self._umask())

    @staticmethod
    def _umask():
        m = os.umask(0)
        os.umask(m)
        return m

    # --- methods ----------------------------------------------------------------------

    def test_options(self):
        r = self.anna.req("OPTIONS", "/webdav/")
        self.assertEqual(r.status, 200)
        self.assertEqual(r.header("DAV"), "1, 2")
        self.assertEqual(r.header("MS-Author-Via"), "DAV")

    def test_put_braucht_elternordner_und_mkcol(self):
        self.assertEqual(self.anna.put("/webdav/a/b.txt", b"x").status, 409)
        self.assertEqual(self.anna.req("MKCOL", "/webdav/a/").status, 201)
        self.assertEqual(self.anna.req("MKCOL", "/webdav/a/").status, 405)
        self.assertEqual(self.anna.req("MKCOL", "/webdav/x/y/").status, 409)
        self.assertEqual(self.anna.req("MKCOL", "/webdav/mitinhalt/", body=b"<x/>").status, 415)
        self.assertEqual(self.anna.put("/webdav/a/b.txt", b"erste").status, 201)
        self.assertEqual(self.anna.put("/webdav/a/b.txt", b"zweite").status, 204)
        with open(self.ordner("anna", "a", "b.txt"), "rb") as f:
            self.assertEqual(f.read(), b"zweite")
        # No temporary upload file is left beside it.
        self.assertEqual(sorted(n for n in os.listdir(self.ordner("anna", "a")) if not n.startswith(".orvana-props")),
                         ["b.txt"])

    def test_get_liefert_mit_etag_range_und_bedingungen(self):
        self.anna.put("/webdav/g.html", b"<html>0123456789</html>")
        r = self.anna.get("/webdav/g.html")
        self.assertEqual(r.status, 200)
        self.assertEqual(r.header("X-Content-Type-Options"), "nosniff")
        etag, lm = r.header("ETag"), r.header("Last-Modified")
        self.assertTrue(etag and lm)
        self.assertEqual(self.anna.get("/webdav/g.html", headers={"If-None-Match": etag}).status, 304)
        r = self.anna.get("/webdav/g.html", headers={"Range": "bytes=6-9"})
        self.assertEqual((r.status, r.body), (206, b"0123"))
        self.assertEqual(self.anna.req("HEAD", "/webdav/g.html").header("Content-Length"), "23")
        # A changed file gets another tag; PUT with the old one in If-Match is refused.
        self.anna.put("/webdav/g.html", b"neu")
        self.assertEqual(self.anna.put("/webdav/g.html", b"x", headers={"If-Match": etag}).status, 412)

    def test_copy_move_delete_mit_eigenschaften(self):
        a = self.anna
        a.req("MKCOL", "/webdav/p/")
        a.put("/webdav/p/d.txt", b"daten")
        patch = (b'<?xml version="1.0"?><D:propertyupdate xmlns:D="DAV:" xmlns:Z="urn:z"><D:set><D:prop>'
                 b'<Z:farbe>blau<Z:ton xml:lang="de">hell</Z:ton></Z:farbe></D:prop></D:set></D:propertyupdate>')
        self.assertEqual(a.req("PROPPATCH", "/webdav/p/d.txt", body=patch).status, 207)
        frage = b'<?xml version="1.0"?><D:propfind xmlns:D="DAV:"><D:prop><Z:farbe xmlns:Z="urn:z"/></D:prop></D:propfind>'

        def farbe(pfad):
            r = a.propfind(pfad, "0", frage)
            return r.status, ("blau" in r.text and "hell" in r.text and "200 OK" in r.text)

        self.assertEqual(farbe("/webdav/p/d.txt"), (207, True))
        r = a.req("COPY", "/webdav/p/", headers={"Destination": f"http://127.0.0.1:{self.portal.port}/webdav/q/"})
        self.assertEqual(r.status, 201)
        self.assertEqual(farbe("/webdav/q/d.txt"), (207, True))
        r = a.req("MOVE", "/webdav/q/d.txt", headers={"Destination": "/webdav/p/e.txt"})
        self.assertEqual(r.status, 201)
        self.assertEqual(farbe("/webdav/p/e.txt"), (207, True))
        r = a.req("MOVE", "/webdav/p/d.txt", headers={"Destination": "/webdav/p/e.txt", "Overwrite": "F"})
        self.assertEqual(r.status, 412)
        self.assertEqual(a.req("DELETE", "/webdav/p/e.txt").status, 204)
        a.put("/webdav/p/e.txt", b"neu")
        self.assertEqual(farbe("/webdav/p/e.txt"), (207, False))
        # The store is invisible to clients.
        alle = a.propfind("/webdav/", "infinity")
        self.assertEqual(alle.status, 207)
        self.assertNotIn(".orvana", alle.text)
        self.assertEqual(a.get("/webdav/p/.orvana-props/d.txt").status, 404)
        self.assertEqual(a.req("DELETE", "/webdav/p/").status, 204)
        self.assertFalse(os.path.exists(self.ordner("anna", "p")))

    def test_propfind_tiefe_und_live_eigenschaften(self):
        a = self.anna
        a.req("MKCOL", "/webdav/t/")
        a.req("MKCOL", "/webdav/t/u/")
        a.put("/webdav/t/u/v.pdf", b"%PDF")
        r = a.propfind("/webdav/t/", "1")
        self.assertEqual(r.status, 207)
        self.assertEqual(sorted(hrefs(r)), ["/webdav/t/", "/webdav/t/u/"])
        r = a.propfind("/webdav/t/", "infinity")
        self.assertIn("/webdav/t/u/v.pdf", hrefs(r))
        r = a.propfind("/webdav/t/u/v.pdf", "0")
        for teil in ("<D:getcontentlength>4<", "<D:getcontenttype>application/pdf<", "<D:getetag>",
                     "<D:getlastmodified>", "<D:creationdate>", "<D:displayname>v.pdf<", "<D:resourcetype/>",
                     "<D:supportedlock>", "<D:lockdiscovery"):
            self.assertIn(teil, r.text)
        self.assertEqual(a.propfind("/webdav/fehlt/", "0").status, 404)
        self.assertEqual(a.propfind("/webdav/t/", "0", b"<kaputt").status, 400)

    # --- confinement ------------------------------------------------------------------

    def test_pfade_bleiben_im_kontoordner(self):
        self.bert.put("/webdav/geheim.txt", b"nur bert")
        geheim = self.ordner("bert", "geheim.txt")
        with open(self.portal.pfad("draussen.txt"), "w") as f:
            f.write("AUSSEN-GEHEIM")
        self.anna.put("/webdav/eigen.txt", b"anna")
        vorher = set(os.listdir(self.daten)) | set(os.listdir(self.portal.dir))
        pfade = ["/webdav/../bert/geheim.txt", "/webdav/%2e%2e/bert/geheim.txt", "/webdav/..%2Fbert%2Fgeheim.txt",
                 "/webdav/%2e%2e%2fbert%2fgeheim.txt", "/webdav/a%2F..%2F..%2Fbert/geheim.txt",
                 "/webdav/../../draussen.txt", "/webdav/..%2F..%2Fdraussen.txt", "/webdav/%00/x"]
        for p in pfade:
            with self.subTest(p):
                r = self.anna.get(p)
                self.assertNotIn(b"nur bert", r.body)
                self.assertNotIn(b"AUSSEN-GEHEIM", r.body)
                self.assertFalse(200 <= self.anna.put(p, b"boese").status < 300)
                self.assertFalse(200 <= self.anna.req("DELETE", p).status < 300)
        ziele = [f"http://127.0.0.1:{self.portal.port}/webdav/../bert/geheim.txt", "/webdav/%2e%2e/bert/geheim.txt",
                 "/webdav/..%2Fbert%2Fgeheim.txt", "/bert/geheim.txt", "/webdav/../../draussen.txt",
                 "http://anderswo.example/x.txt"]
        for z in ziele:
            with self.subTest(ziel=z):
                for m in ("COPY", "MOVE"):
                    r = self.anna.req(m, "/webdav/eigen.txt", headers={"Destination": z})
                    self.assertFalse(200 <= r.status < 300, r)
        with open(geheim, "rb") as f:
            self.assertEqual(f.read(), b"nur bert")
        with open(self.portal.pfad("draussen.txt")) as f:
            self.assertEqual(f.read(), "AUSSEN-GEHEIM")
        self.assertEqual(set(os.listdir(self.daten)) | set(os.listdir(self.portal.dir)), vorher)
        self.assertEqual(self.anna.get("/webdav/eigen.txt").body, b"anna")

    def test_symbolische_links_werden_nicht_verfolgt(self):
        self.anna.propfind("/webdav/", "0")
        draussen = self.portal.pfad("link-ziel")
        os.makedirs(draussen, exist_ok=True)
        with open(os.path.join(draussen, "s.txt"), "w") as f:
            f.write("hinter dem link")
        os.symlink(draussen, self.ordner("anna", "lnk"))
        os.symlink(os.path.join(draussen, "s.txt"), self.ordner("anna", "dlnk.txt"))
        a = self.anna
        for p in ("/webdav/lnk/s.txt", "/webdav/dlnk.txt", "/webdav/lnk/"):
            with self.subTest(p):
                self.assertEqual(a.get(p).status, 404)
                self.assertNotIn(b"hinter dem link", a.get(p).body)
        self.assertEqual(a.propfind("/webdav/lnk/", "1").status, 404)
        self.assertEqual(a.put("/webdav/lnk/neu.txt", b"x").status, 409)
        self.assertEqual(a.req("MKCOL", "/webdav/lnk/n/").status, 409)
        self.assertEqual(a.req("DELETE", "/webdav/lnk/s.txt").status, 404)
        self.assertEqual(a.req("COPY", "/webdav/dlnk.txt", headers={"Destination": "/webdav/k.txt"}).status, 404)
        r = a.propfind("/webdav/", "infinity")
        self.assertNotIn("lnk", r.text)
        # Writing to the link's name replaces the link itself, never its target.
        a.put("/webdav/quelle.txt", b"quelle")
        self.assertEqual(a.req("COPY", "/webdav/quelle.txt", headers={"Destination": "/webdav/dlnk.txt"}).status, 201)
        self.assertEqual(a.put("/webdav/dlnk.txt", b"ersetzt").status, 204)
        self.assertEqual(os.listdir(draussen), ["s.txt"])
        with open(os.path.join(draussen, "s.txt")) as f:
            self.assertEqual(f.read(), "hinter dem link")
        self.assertFalse(os.path.islink(self.ordner("anna", "dlnk.txt")))

    def test_konten_sehen_weder_dateien_noch_sperren_des_anderen(self):
        self.anna.put("/webdav/annas.txt", b"von anna")
        self.assertEqual(self.bert.get("/webdav/annas.txt").status, 404)
        self.assertNotIn("annas.txt", self.bert.propfind("/webdav/").text)
        r = self.anna.lock("/webdav/gleich.txt")
        self.assertEqual(r.status, 201)
        token = r.header("Lock-Token")
        self.assertTrue(token.startswith("<opaquelocktoken:"))
        # The same path in bert's share is free.
        self.assertEqual(self.bert.put("/webdav/gleich.txt", b"bert").status, 201)
        r = self.bert.lock("/webdav/gleich.txt")
        self.assertEqual(r.status, 200)
        self.assertNotIn(token.strip("<>"), r.text)
        self.assertEqual(self.bert.req("UNLOCK", "/webdav/gleich.txt", headers={"Lock-Token": token}).status, 409)
        # Anna's lock still holds in her share, and her token opens it.
        self.assertEqual(self.anna.put("/webdav/gleich.txt", b"anna").status, 423)
        self.assertEqual(self.anna.put("/webdav/gleich.txt", b"anna", headers={"If": f"({token})"}).status, 204)
        self.assertEqual(self.anna.req("UNLOCK", "/webdav/gleich.txt", headers={"Lock-Token": token}).status, 204)
        self.assertEqual(self.anna.put("/webdav/gleich.txt", b"frei").status, 204)

    def test_sperren_in_gesperrtem_ordner(self):
        a = self.anna
        a.req("MKCOL", "/webdav/sp/")
        r = a.lock("/webdav/sp/", headers={"Depth": "infinity", "Timeout": "Second-120"})
        self.assertEqual(r.status, 200)
        token = r.header("Lock-Token")
        self.assertIn("<D:timeout>Second-12", r.text)
        self.assertEqual(a.put("/webdav/sp/neu.txt", b"x").status, 423)
        self.assertEqual(a.req("MKCOL", "/webdav/sp/k/").status, 423)
        self.assertEqual(a.req("DELETE", "/webdav/sp/").status, 423)
        self.assertEqual(a.lock("/webdav/sp/neu.txt", exklusiv=False).status, 423)
        self.assertEqual(a.put("/webdav/sp/neu.txt", b"x", headers={"If": f"({token})"}).status, 201)
        r = a.req("MOVE", "/webdav/sp/neu.txt", headers={"Destination": "/webdav/frei.txt"})
        self.assertEqual(r.status, 423)
        r = a.req("MOVE", "/webdav/sp/neu.txt", headers={"Destination": "/webdav/frei.txt", "If": f"({token})"})
        self.assertEqual(r.status, 201)
        self.assertEqual(a.req("DELETE", "/webdav/sp/", headers={"If": f"({token})"}).status, 204)
        # The lock went with the folder.
        a.req("MKCOL", "/webdav/sp/")
        self.assertEqual(a.put("/webdav/sp/wieder.txt", b"x").status, 201)

    # --- storage ----------------------------------------------------------------------

    def test_grosse_datei_gestreamt_und_speicher_flach(self):
        groesse = 1 << 30
        block = 1 << 20
        pid = self.portal.proc.pid

        def rss():
            with open(f"/proc/{pid}/status") as f:
                return int(re.search(r"VmRSS:\s+(\d+) kB", f.read()).group(1))

        spitze = [rss()]
        fertig = threading.Event()

        def messen():
            while not fertig.wait(0.02):
                spitze[0] = max(spitze[0], rss())

        with tempfile.TemporaryDirectory() as tmp:
            quelle, zurueck = os.path.join(tmp, "quelle.bin"), os.path.join(tmp, "zurueck.bin")
            soll = hashlib.sha256()
            with open(quelle, "wb") as f:
                for _ in range(groesse // block):
                    teil = os.urandom(block)
                    soll.update(teil)
                    f.write(teil)
            messer = threading.Thread(target=messen)
            messer.start()
            conn = http.client.HTTPConnection("127.0.0.1", self.portal.port, timeout=300, blocksize=block)
            try:
                with open(quelle, "rb") as f:
                    conn.request("PUT", "/webdav/gross.bin", body=f,
                                 headers={"Authorization": self.anna.auth, "Content-Length": str(groesse)})
                    r = conn.getresponse()
                    r.read()
                self.assertEqual(r.status, 201)
                # Chunked like macOS Finder.
                stueck = hashlib.sha256(b"orvana").digest() * 32768
                conn.request("PUT", "/webdav/gross-chunked.bin", body=(stueck for _ in range(40)),
                             headers={"Authorization": self.anna.auth, "Transfer-Encoding": "chunked"},
                             encode_chunked=True)
                r = conn.getresponse()
                r.read()
                self.assertEqual(r.status, 201)
                conn.request("GET", "/webdav/gross.bin", headers={"Authorization": self.anna.auth})
                r = conn.getresponse()
                self.assertEqual(r.status, 200)
                with open(zurueck, "wb") as f:
                    while teil := r.read(block):
                        f.write(teil)
                # The connection stays in step after the body went out directly from the file.
                conn.request("PROPFIND", "/webdav/gross.bin", headers={"Authorization": self.anna.auth, "Depth": "0"})
                r = conn.getresponse()
                self.assertEqual(r.status, 207)
                self.assertIn(f"<D:getcontentlength>{groesse}<".encode(), r.read())
            finally:
                conn.close()
                fertig.set()
                messer.join()
            ist = hashlib.sha256()
            with open(zurueck, "rb") as f:
                while teil := f.read(block):
                    ist.update(teil)
            self.assertEqual(os.path.getsize(zurueck), groesse)
            self.assertEqual(ist.hexdigest(), soll.hexdigest())
        self.assertEqual(os.path.getsize(self.ordner("anna", "gross-chunked.bin")), 40 * len(stueck))
        self.assertLess(spitze[0], 64 * 1024, "the portal's memory grew with the transfer")
        self.anna.req("DELETE", "/webdav/gross.bin")
        self.anna.req("DELETE", "/webdav/gross-chunked.bin")

    def test_abgebrochener_upload_laesst_nichts_zurueck(self):
        self.anna.put("/webdav/halb.txt", b"alt")
        pid = self.portal.proc.pid
        n = 8 << 20

        def temp_offen():
            offen = []
            for fd in os.listdir(f"/proc/{pid}/fd"):
                try:
                    offen.append(os.readlink(f"/proc/{pid}/fd/{fd}"))
                except OSError:
                    pass
            return any(".orvana-tmp" in z for z in offen)

        def temp_auf_platte():
            return [n for n in os.listdir(self.ordner("anna")) if n.startswith(".orvana-tmp")]

        for pfad in ("/webdav/halb.txt", "/webdav/halb-neu.txt"):
            for art in ("Content-Length", "chunked"):
                for ende in ("close", "shutdown"):
                    with self.subTest(pfad=pfad, art=art, ende=ende):
                        s = socket.create_connection(("127.0.0.1", self.portal.port), timeout=30)
                        kopf = f"PUT {pfad} HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: {self.anna.auth}\r\n"
                        if art == "chunked":
                            teil = os.urandom(1 << 20)
                            body = b"".join(b"%x\r\n%s\r\n" % (len(teil), teil) for _ in range(n // 2 // len(teil)))
                            kopf += "Transfer-Encoding: chunked\r\n\r\n"
                        else:
                            body = os.urandom(n // 2)
                            kopf += f"Content-Length: {n}\r\n\r\n"
                        s.sendall(kopf.encode() + body)
                        if ende == "shutdown":
                            # Half-closed: the server sees the end of the body and still answers.
                            s.shutdown(socket.SHUT_WR)
                            antwort = s.recv(4096)
                            self.assertTrue(antwort.startswith(b"HTTP/1.1 400 "), antwort)
                            s.close()
                        else:
                            s.close()
                            # Until the server let go of the upload's temporary file.
                            frei_seit = time.time()
                            for _ in range(300):
                                if temp_offen() or temp_auf_platte():
                                    frei_seit = time.time()
                                elif time.time() - frei_seit > 1:
                                    break
                                time.sleep(0.05)
                        self.assertEqual(temp_auf_platte(), [])
                        self.assertEqual(self.anna.get("/webdav/halb.txt").body, b"alt")
                        self.assertEqual(self.anna.get("/webdav/halb-neu.txt").status, 404)
                        self.assertFalse(os.path.exists(self.ordner("anna", "halb-neu.txt")))

    # --- real clients -----------------------------------------------------------------

    def test_litmus_alle_gruppen(self):
        with tempfile.TemporaryDirectory() as tmp:
            r = subprocess.run(["litmus", f"http://127.0.0.1:{self.portal.port}/webdav/", "anna", "anna-pw-1"],
                               cwd=tmp, capture_output=True, text=True, timeout=600)
        aus = r.stdout + r.stderr
        gruppen = dict(re.findall(r"summary for `(\w+)': of \d+ tests run: \d+ passed, (\d+) failed", aus))
        self.assertEqual(sorted(gruppen), ["basic", "copymove", "http", "locks", "props"], aus)
        self.assertTrue(all(v == "0" for v in gruppen.values()), aus)
        self.assertNotIn("WARNING", aus)
        self.assertEqual(r.returncode, 0, aus)

    def test_cadaver_sitzung(self):
        with tempfile.TemporaryDirectory() as home:
            with open(os.path.join(home, ".netrc"), "w") as f:
                f.write("machine 127.0.0.1\nlogin anna\npassword anna-pw-1\n")
            os.chmod(os.path.join(home, ".netrc"), 0o600)
            with open(os.path.join(home, "hoch.txt"), "w") as f:
                f.write("über cadaver\n")
            skript = ("mkcol cad\nput hoch.txt cad/a.txt\nls cad\nmove cad/a.txt cad/b.txt\n"
                      "get cad/b.txt zurueck.txt\nlock cad/b.txt\nunlock cad/b.txt\ncopy cad/b.txt cad/c.txt\n"
                      "delete cad/b.txt\nls cad\nquit\n")
            r = subprocess.run(["cadaver", f"http://127.0.0.1:{self.portal.port}/webdav/"], input=skript,
                               capture_output=True, text=True, cwd=home, env=dict(os.environ, HOME=home),
                               timeout=120)
            self.assertNotIn("failed", r.stdout, r.stdout)
            self.assertEqual(r.stdout.count("succeeded"), 10, r.stdout)
            with open(os.path.join(home, "zurueck.txt")) as f:
                self.assertEqual(f.read(), "über cadaver\n")
        self.assertEqual(sorted(os.listdir(self.ordner("anna", "cad"))), ["c.txt"])

    def test_rclone(self):
        obskur = subprocess.run(["rclone", "obscure", "anna-pw-1"], capture_output=True, text=True,
                                check=True).stdout.strip()
        fern = f":webdav,url='http://127.0.0.1:{self.portal.port}/webdav/',user=anna,pass={obskur}:"
        env = dict(os.environ, RCLONE_CONFIG="/dev/null")

        def rclone(*args):
            r = subprocess.run(["rclone", *args], capture_output=True, text=True, env=env, timeout=120)
            self.assertEqual(r.returncode, 0, r.stderr)
            return r.stdout

        with tempfile.TemporaryDirectory() as tmp:
            os.makedirs(os.path.join(tmp, "q", "unter"))
            for name, inhalt in (("eins.txt", "1"), ("unter/zwei.txt", "22")):
                with open(os.path.join(tmp, "q", name), "w") as f:
                    f.write(inhalt)
            rclone("copy", os.path.join(tmp, "q"), fern + "rc")
            self.assertEqual(sorted(rclone("ls", fern + "rc").split()), sorted(["1", "eins.txt", "2", "unter/zwei.txt"]))
            rclone("moveto", fern + "rc/eins.txt", fern + "rc/umbenannt.txt")
            self.assertTrue(os.path.isfile(self.ordner("anna", "rc", "umbenannt.txt")))
            self.assertFalse(os.path.exists(self.ordner("anna", "rc", "eins.txt")))
            rclone("copy", fern + "rc", os.path.join(tmp, "z"))
            with open(os.path.join(tmp, "z", "unter", "zwei.txt")) as f:
                self.assertEqual(f.read(), "22")
            rclone("delete", fern + "rc")
            rclone("rmdirs", fern + "rc")
        self.assertFalse(os.path.exists(self.ordner("anna", "rc")))

    def test_rclone_sync_hin_und_zurueck(self):
        obskur = subprocess.run(["rclone", "obscure", "anna-pw-1"], capture_output=True, text=True,
                                check=True).stdout.strip()
        fern = ["--webdav-url", f"http://127.0.0.1:{self.portal.port}/webdav/", "--webdav-user", "anna",
                "--webdav-pass", obskur]
        env = dict(os.environ, RCLONE_CONFIG="/dev/null")

        def rclone(*args):
            r = subprocess.run(["rclone", *args, *fern], capture_output=True, text=True, env=env, timeout=300)
            self.assertEqual(r.returncode, 0, r.stderr)

        def baum(wurzel):
            """Relative path -> content of every file below wurzel (folders as None)."""
            aus = {}
            for ort, ordner, dateien in os.walk(wurzel):
                ordner[:] = [o for o in ordner if not o.startswith(".orvana")]
                for o in ordner:
                    aus[os.path.relpath(os.path.join(ort, o), wurzel) + "/"] = None
                for d in dateien:
                    with open(os.path.join(ort, d), "rb") as f:
                        aus[os.path.relpath(os.path.join(ort, d), wurzel)] = f.read()
            return aus

        dateien = {
            "Ordner mit Leerzeichen/Übergröße äöü ß.txt": "Grüße aus Köln\n".encode(),
            "Ordner mit Leerzeichen/tief/noch tiefer/Daten 1.bin": os.urandom(300_000),
            "Ordner mit Leerzeichen/leer.txt": b"",
            "Sonder #1 100% wirklich?.txt": b"raute prozent frage",
            "a & b/c+d=e;f.txt": b"zeichen",
            "große Datei.bin": os.urandom(3 << 20),
            "weg damit.txt": b"wird geloescht",
        }
        with tempfile.TemporaryDirectory() as tmp:
            lokal, frisch = os.path.join(tmp, "lokal"), os.path.join(tmp, "frisch")
            for name, inhalt in dateien.items():
                os.makedirs(os.path.dirname(os.path.join(lokal, name)), exist_ok=True)
                with open(os.path.join(lokal, name), "wb") as f:
                    f.write(inhalt)
            for runde in ("erste", "nach Aenderung"):
                with self.subTest(runde):
                    rclone("sync", lokal, ":webdav:sync")
                    self.assertEqual(baum(self.ordner("anna", "sync")), baum(lokal))
                    rclone("sync", ":webdav:sync", frisch)
                    self.assertEqual(baum(frisch), baum(lokal))
                if runde != "erste":
                    break
                # A change (other size: this WebDAV server keeps no modification times a
                # client could set), a deletion, a new file in a new folder.
                with open(os.path.join(lokal, "Sonder #1 100% wirklich?.txt"), "ab") as f:
                    f.write(b" und mehr")
                os.remove(os.path.join(lokal, "weg damit.txt"))
                shutil.rmtree(os.path.join(lokal, "Ordner mit Leerzeichen", "tief"))
                os.makedirs(os.path.join(lokal, "neu ö"))
                with open(os.path.join(lokal, "neu ö", "n.txt"), "wb") as f:
                    f.write(b"neu")
            self.assertNotIn("weg damit.txt", baum(frisch))
            self.assertEqual(baum(frisch)["Sonder #1 100% wirklich?.txt"], b"raute prozent frage und mehr")

    def test_davfs2_einhaengen(self):
        if os.geteuid() != 0 or not shutil.which("mount.davfs") or not os.path.exists("/dev/fuse"):
            self.skipTest("davfs2 needs root and /dev/fuse")
        with tempfile.TemporaryDirectory() as tmp:
            os.chmod(tmp, 0o755)
            url = f"http://127.0.0.1:{self.portal.port}/webdav/"
            with open(os.path.join(tmp, "secrets"), "w") as f:
                f.write(f"{url} anna anna-pw-1\n")
            os.chmod(os.path.join(tmp, "secrets"), 0o600)
            with open(os.path.join(tmp, "davfs2.conf"), "w") as f:
                f.write(f"use_locks 1\nsecrets {tmp}/secrets\nask_auth 0\n")
            ziel = os.path.join(tmp, "mnt")
            os.mkdir(ziel)
            r = subprocess.run(["mount", "-t", "davfs", "-o", f"conf={tmp}/davfs2.conf", url, ziel],
                               capture_output=True, text=True, timeout=60)
            if r.returncode != 0:
                self.skipTest("mount not possible here: " + r.stderr)
            try:
                os.mkdir(os.path.join(ziel, "dv"))
                with open(os.path.join(ziel, "dv", "a.txt"), "w") as f:
                    f.write("über davfs2")
                os.rename(os.path.join(ziel, "dv", "a.txt"), os.path.join(ziel, "dv", "b.txt"))
                with open(os.path.join(ziel, "dv", "b.txt")) as f:
                    self.assertEqual(f.read(), "über davfs2")
                with open(os.path.join(ziel, "dv", "weg.txt"), "w") as f:
                    f.write("weg")
                os.remove(os.path.join(ziel, "dv", "weg.txt"))
            finally:
                subprocess.run(["umount", ziel], capture_output=True, timeout=120)
        # davfs2 uploads on close and at the latest on unmount.
        self.assertEqual(sorted(os.listdir(self.ordner("anna", "dv"))), ["b.txt"])
        with open(self.ordner("anna", "dv", "b.txt")) as f:
            self.assertEqual(f.read(), "über davfs2")


class WebDAVSpeicherFehltTest(unittest.TestCase):
    def test_datenordner_nicht_anlegbar(self):
        portal = Portal(starten=False)
        try:
            with open(portal.pfad("kein-ordner"), "w") as f:
                f.write("eine Datei im Weg")
            portal.config["dataPfad"] = "kein-ordner"
            portal.start()
            r = Dav(portal, ADMIN, ADMIN_PW).propfind("/webdav/", "0")
            self.assertEqual(r.status, 500)
            self.assertEqual(r.text, "Speicher nicht verfügbar\n")
        finally:
            portal.close()


if __name__ == "__main__":
    unittest.main()
