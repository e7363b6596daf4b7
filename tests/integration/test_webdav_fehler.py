"""The WebDAV share under bad input and faults: broken and hostile XML bodies, huge and
deep bodies, unknown methods, a Destination on another server, and a folder the portal
cannot write to. Every case must end in a clear status with nothing lost.
"""
import os
import re
import shutil
import socket
import subprocess
import threading
import unittest

from portal import Portal
from test_webdav import Dav, konto_anlegen

PROPS_DAV = '<?xml version="1.0"?><D:propfind xmlns:D="DAV:"><D:prop><Z:farbe xmlns:Z="urn:z"/></D:prop></D:propfind>'
LOCKINFO = ('<?xml version="1.0"?><D:lockinfo xmlns:D="DAV:"><D:lockscope><D:exclusive/></D:lockscope>'
            '<D:locktype><D:write/></D:locktype><D:owner>t</D:owner></D:lockinfo>')


def proppatch_farbe(wert):
    return ('<?xml version="1.0"?><D:propertyupdate xmlns:D="DAV:" xmlns:Z="urn:z"><D:set><D:prop>'
            f'<Z:farbe>{wert}</Z:farbe></D:prop></D:set></D:propertyupdate>').encode()


def speicher_kib(portal, feld):
    with open(f"/proc/{portal.proc.pid}/status") as f:
        return int(re.search(feld + r":\s+(\d+) kB", f.read()).group(1))


def roh_anfrage(portal, kopf, body_teile):
    """Sends a request over a raw socket, the body from a thread (the server may answer and
    close before it has read it all), and returns the status line and the whole answer."""
    s = socket.create_connection(("127.0.0.1", portal.port), timeout=30)

    def senden():
        try:
            s.sendall(kopf)
            for teil in body_teile:
                s.sendall(teil)
        except OSError:
            pass  # the server stopped reading: expected once it has refused the body

    t = threading.Thread(target=senden)
    t.start()
    antwort = b""
    try:
        while b"\r\n\r\n" not in antwort or not antwort.split(b"\r\n\r\n", 1)[1]:
            teil = s.recv(65536)
            if not teil:
                break
            antwort += teil
    except ConnectionResetError:
        pass
    finally:
        s.close()
        t.join(60)
    return antwort


class WebDAVFehlerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.portal = Portal()
        konto_anlegen(cls.portal, "anna", "anna-pw-1")
        cls.anna = Dav(cls.portal, "anna", "anna-pw-1")
        cls.anna.propfind("/webdav/", "0")
        cls.konto = cls.portal.pfad("files", "anna")
        with open(cls.portal.pfad("geheim.txt"), "w") as f:
            f.write("LOKALES-GEHEIMNIS")

    @classmethod
    def tearDownClass(cls):
        cls.portal.close()

    def farbe(self, pfad):
        r = self.anna.propfind(pfad, "0", PROPS_DAV.encode())
        self.assertEqual(r.status, 207, r)
        m = re.search(r'<x:farbe xmlns:x="urn:z">([^<]*)</x:farbe>', r.text)
        return m.group(1) if m else None

    def kein_temp_rest(self):
        reste = []
        for wurzel, ordner, dateien in os.walk(self.konto):
            reste += [n for n in ordner + dateien if n.startswith(".orvana-tmp")]
        self.assertEqual(reste, [])

    # --- bodies ---------------------------------------------------------------------

    def test_kaputtes_xml_400_und_nichts_geaendert(self):
        a = self.anna
        a.put("/webdav/x.txt", b"inhalt")
        a.req("PROPPATCH", "/webdav/x.txt", body=proppatch_farbe("gruen"))
        kaputt = {
            "offen": b'<D:propfind xmlns:D="DAV:"><D:allprop/>',
            "falsch geschachtelt": b'<D:propfind xmlns:D="DAV:"><D:prop></D:propfind></D:prop>',
            "kein XML": b"hallo welt",
            "unbekanntes Praefix": b'<D:propfind xmlns:D="DAV:"><Q:prop/></D:propfind>',
            "zwei Wurzeln": b'<D:a xmlns:D="DAV:"/><D:b xmlns:D="DAV:"/>',
            "ungueltiges UTF-8": b'<D:propfind xmlns:D="DAV:"><D:prop><x>\xff\xfe</x></D:prop></D:propfind>',
            "Muell nach der Wurzel": b'<D:propfind xmlns:D="DAV:"><D:allprop/></D:propfind>\x00\x01',
        }
        for methode in ("PROPFIND", "PROPPATCH", "LOCK"):
            for fall, body in kaputt.items():
                with self.subTest(methode=methode, fall=fall):
                    r = a.req(methode, "/webdav/x.txt", body=body, headers={"Depth": "0"})
                    self.assertEqual(r.status, 400, r)
                    self.assertEqual(r.header("Content-Type"), "text/plain; charset=utf-8")
        # No property changed, no lock taken.
        self.assertEqual(self.farbe("/webdav/x.txt"), "gruen")
        self.assertEqual(a.put("/webdav/x.txt", b"frei").status, 204)
        self.assertNotIn("activelock", a.propfind("/webdav/x.txt", "0").text)

    def test_entitaeten_werden_nicht_expandiert(self):
        a = self.anna
        a.put("/webdav/e.txt", b"e")
        lol = "".join(f'<!ENTITY l{i + 1} "' + f"&l{i};" * 10 + '">' for i in range(9))
        bomben = {
            "billion laughs": f'<?xml version="1.0"?><!DOCTYPE d [<!ENTITY l0 "lol">{lol}]>'
                              '<D:propertyupdate xmlns:D="DAV:"><D:set><D:prop><Z:farbe xmlns:Z="urn:z">&l9;'
                              '</Z:farbe></D:prop></D:set></D:propertyupdate>',
            "kleine Entitaet": '<?xml version="1.0"?><!DOCTYPE d [<!ENTITY e "EXPANDIERT">]>'
                               '<D:propertyupdate xmlns:D="DAV:"><D:set><D:prop><Z:farbe xmlns:Z="urn:z">&e;'
                               '</Z:farbe></D:prop></D:set></D:propertyupdate>',
            "externe Entitaet": f'<?xml version="1.0"?><!DOCTYPE d [<!ENTITY e SYSTEM "file://{self.portal.pfad("geheim.txt")}">]>'
                                '<D:propertyupdate xmlns:D="DAV:"><D:set><D:prop><Z:farbe xmlns:Z="urn:z">&e;'
                                '</Z:farbe></D:prop></D:set></D:propertyupdate>',
            "Parameter-Entitaet": f'<?xml version="1.0"?><!DOCTYPE d [<!ENTITY % p SYSTEM "file://{self.portal.pfad("geheim.txt")}"> %p;]>'
                                  '<D:propertyupdate xmlns:D="DAV:"><D:set><D:prop><Z:farbe xmlns:Z="urn:z">x'
                                  '</Z:farbe></D:prop></D:set></D:propertyupdate>',
        }
        for fall, text in bomben.items():
            # The declaration must be refused in any encoding, not only where it is
            # visible as ASCII bytes.
            for kodierung in ("utf-8", "utf-16", "utf-16-be"):
                body = text.encode(kodierung)
                if kodierung == "utf-16-be":
                    body = b"\xfe\xff" + body
                with self.subTest(fall=fall, kodierung=kodierung):
                    r = a.req("PROPPATCH", "/webdav/e.txt", body=body)
                    self.assertEqual(r.status, 400, r)
                    self.assertIsNone(self.farbe("/webdav/e.txt"))
                    for methode, ziel in (("PROPFIND", "/webdav/"), ("LOCK", "/webdav/e.txt")):
                        r = a.req(methode, ziel, headers={"Depth": "0"},
                                  body=text.replace("propertyupdate", "propfind").encode(kodierung))
                        self.assertEqual(r.status, 400, r)
        alles = a.propfind("/webdav/", "infinity").text
        for spur in ("lol", "EXPANDIERT", "LOKALES-GEHEIMNIS"):
            self.assertNotIn(spur, alles)
        self.assertEqual(a.put("/webdav/e.txt", b"ungesperrt").status, 204)
        self.assertLess(speicher_kib(self.portal, "VmHWM"), 64 * 1024)

    def test_riesige_und_tiefe_koerper(self):
        a = self.anna
        auth = a.auth
        kopf = ("PROPFIND /webdav/ HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: {}\r\nDepth: 0\r\n{}\r\n").format
        gross = 64 * 1024 * 1024
        stueck = b"<D:getetag/>" * 8192
        faelle = [
            ("Content-Length 64 MiB", kopf(auth, f"Content-Length: {gross}\r\n").encode(),
             [b'<D:propfind xmlns:D="DAV:"><D:prop>'] + [stueck] * (gross // len(stueck)), 413),
            ("chunked 3 MiB", kopf(auth, "Transfer-Encoding: chunked\r\n").encode(),
             [b"%x\r\n%s\r\n" % (len(stueck), stueck)] * (3 * 1024 * 1024 // len(stueck)) + [b"0\r\n\r\n"], 413),
        ]
        for fall, k, teile, soll in faelle:
            with self.subTest(fall):
                antwort = roh_anfrage(self.portal, k, teile)
                self.assertTrue(antwort.startswith(f"HTTP/1.1 {soll} ".encode()), antwort[:200])
        # Under the byte limit but too deep or too many elements for one request.
        innen = {
            "100000 Ebenen": (b"<a>" * 100000 + b"</a>" * 100000, 400),
            "100000 Ebenen ohne Ende": (b"<a>" * 300000, 400),
            "250000 leere Elemente": (b"<a/>" * 250000, 413),
        }
        for fall, (inhalt, soll) in innen.items():
            body = b'<D:propfind xmlns:D="DAV:"><D:prop>' + inhalt + b"</D:prop></D:propfind>"
            self.assertLess(len(body), 1 << 20)
            for methode in ("PROPFIND", "PROPPATCH", "LOCK"):
                with self.subTest(fall=fall, methode=methode):
                    a.put("/webdav/tief.txt", b"t")
                    r = a.req(methode, "/webdav/tief.txt", body=body, headers={"Depth": "0"})
                    self.assertEqual(r.status, soll, r)
        # The server is still there, and no body grew its memory.
        self.assertEqual(a.propfind("/webdav/", "0").status, 207)
        self.assertLess(speicher_kib(self.portal, "VmHWM"), 64 * 1024)

    def test_chunked_koerper_streng_gelesen(self):
        a = self.anna
        a.put("/webdav/c.txt", b"vorher")

        def put(chunks):
            return (f"PUT /webdav/c.txt HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: {a.auth}\r\n"
                    "Transfer-Encoding: chunked\r\n\r\n").encode() + chunks

        # Extensions, upper-case hex, a trailer, and a second request on the same connection.
        s = socket.create_connection(("127.0.0.1", self.portal.port), timeout=30)
        try:
            s.sendall(put(b"5;name=wert\r\nhallo\r\nA\r\n, chunked!\r\n0\r\nX-Pruef: 1\r\n\r\n") +
                      f"GET /webdav/c.txt HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: {a.auth}\r\n\r\n".encode())
            antwort = b""
            while not antwort.endswith(b"hallo, chunked!"):
                teil = s.recv(65536)
                if not teil:
                    break
                antwort += teil
        finally:
            s.close()
        self.assertTrue(antwort.startswith(b"HTTP/1.1 204 "), antwort)
        self.assertIn(b"\r\n\r\nhallo, chunked!", antwort)
        kaputt = {
            "Groesse kein Hex": b"zz\r\nhallo\r\n0\r\n\r\n",
            "Daten laenger als angesagt": b"3\r\nhallo\r\n0\r\n\r\n",
            "Groesse ueber 64 Bit": b"1" * 20 + b"\r\nx\r\n0\r\n\r\n",
        }
        for fall, chunks in kaputt.items():
            with self.subTest(fall):
                antwort = roh_anfrage(self.portal, put(chunks), [])
                self.assertTrue(antwort.startswith(b"HTTP/1.1 400 "), antwort[:200])
                self.assertEqual(a.get("/webdav/c.txt").body, b"hallo, chunked!")
        self.kein_temp_rest()

    # --- methods --------------------------------------------------------------------

    def test_unbekannte_methoden(self):
        a = self.anna
        a.put("/webdav/m.txt", b"bleibt")
        for methode in ("BREW", "PATCH", "TRACE", "SEARCH", "FOO-BAR"):
            for body in (None, b"irgendwas"):
                with self.subTest(methode=methode, body=body):
                    r = a.req(methode, "/webdav/m.txt", body=body)
                    self.assertIn(r.status, (405, 501), r)
                    erlaubt = {m.strip() for m in (r.header("Allow") or "").split(",")}
                    self.assertLessEqual({"GET", "PUT", "PROPFIND", "MOVE", "LOCK"}, erlaubt)
                    self.assertNotIn(methode, erlaubt)
        self.assertEqual(a.req("BREW", "/webdav/m.txt", auth=False).status, 401)
        self.assertEqual(a.get("/webdav/m.txt").body, b"bleibt")

    def test_destination_auf_anderem_server_502(self):
        a = self.anna
        port = self.portal.port
        a.put("/webdav/quelle.txt", b"quelle")
        faelle = [
            # Destination, extra headers, status
            ("http://anderswo.example/webdav/z.txt", {}, 502),
            (f"http://127.0.0.1:{port + 1}/webdav/z.txt", {}, 502),
            (f"http://localhost:{port}/webdav/z.txt", {}, 502),
            (f"http://127.0.0.1:{port}/webdav/z.txt", {}, 201),
            (f"HTTP://127.0.0.1:{port}/webdav/z.txt", {}, 201),
            ("/webdav/z.txt", {}, 201),
            ("http://portal.example.org/webdav/z.txt", {"Host": "portal.example.org:80"}, 201),
            # Behind the reverse proxy (loopback is trusted by default).
            ("https://portal.example.org/webdav/z.txt", {"X-Forwarded-Host": "portal.example.org"}, 201),
            ("https://Portal.Example.org:443/webdav/z.txt", {"X-Forwarded-Host": "portal.example.org, intern"}, 201),
            (f"http://127.0.0.1:{port}/webdav/z.txt", {"X-Forwarded-Host": "portal.example.org"}, 502),
            ("https://portal.example.org:8443/webdav/z.txt", {"X-Forwarded-Host": "portal.example.org"}, 502),
        ]
        for methode in ("COPY", "MOVE"):
            for ziel, extra, soll in faelle:
                with self.subTest(methode=methode, ziel=ziel, extra=extra):
                    r = a.req(methode, "/webdav/quelle.txt", headers={"Destination": ziel, **extra})
                    self.assertEqual(r.status, soll, r)
                    if soll == 502:
                        self.assertFalse(os.path.exists(os.path.join(self.konto, "z.txt")))
                        self.assertTrue(os.path.exists(os.path.join(self.konto, "quelle.txt")))
                    else:
                        self.assertEqual(a.get("/webdav/z.txt").body, b"quelle")
                        if methode == "MOVE":
                            a.put("/webdav/quelle.txt", b"quelle")
                        a.req("DELETE", "/webdav/z.txt")

    def test_weitergeleiteter_host_nur_vom_vertrauten_proxy(self):
        portal = Portal(config={"trustedProxies": "10.9.9.9"})
        try:
            konto_anlegen(portal, "anna", "anna-pw-1")
            a = Dav(portal, "anna", "anna-pw-1")
            a.put("/webdav/q.txt", b"q")
            fremd = {"X-Forwarded-Host": "portal.example.org"}
            r = a.req("COPY", "/webdav/q.txt", headers={"Destination": "https://portal.example.org/webdav/z.txt", **fremd})
            self.assertEqual(r.status, 502, r)
            r = a.req("COPY", "/webdav/q.txt",
                      headers={"Destination": f"http://127.0.0.1:{portal.port}/webdav/z.txt", **fremd})
            self.assertEqual(r.status, 201, r)
        finally:
            portal.close()

    # --- storage that refuses writes ------------------------------------------------

    def sperre_ordner(self, pfad):
        """Makes a folder unwritable even for root; returns the undo, or None."""
        if shutil.which("chattr") and subprocess.run(["chattr", "+i", pfad], capture_output=True).returncode == 0:
            return lambda: subprocess.run(["chattr", "-i", pfad], check=True)
        if os.geteuid() == 0 and subprocess.run(["mount", "--bind", pfad, pfad], capture_output=True).returncode == 0:
            if subprocess.run(["mount", "-o", "remount,bind,ro", pfad], capture_output=True).returncode == 0:
                return lambda: subprocess.run(["umount", pfad], check=True)
            subprocess.run(["umount", pfad], check=True)
        return None

    def test_nicht_beschreibbarer_ordner_verliert_nichts(self):
        a = self.anna
        a.req("MKCOL", "/webdav/fest/")
        a.req("MKCOL", "/webdav/fest/sub/")
        a.put("/webdav/fest/alt.txt", b"alter inhalt")
        a.put("/webdav/fest/sub/tief.txt", b"tief")
        a.req("PROPPATCH", "/webdav/fest/alt.txt", body=proppatch_farbe("blau"))
        a.put("/webdav/frei.txt", b"frei")
        a.put("/webdav/ziel.txt", b"ziel")
        a.req("PROPPATCH", "/webdav/ziel.txt", body=proppatch_farbe("rot"))
        fest = os.path.join(self.konto, "fest")
        freigeben = self.sperre_ordner(fest)
        if freigeben is None:
            self.skipTest("neither chattr +i nor a read-only bind mount works here")
        try:
            move = lambda z: {"headers": {"Destination": z}}
            faelle = [
                ("PUT", "/webdav/fest/alt.txt", {"body": b"neu"}),
                ("PUT", "/webdav/fest/neu.txt", {"body": b"neu"}),
                ("MKCOL", "/webdav/fest/k/", {}),
                ("DELETE", "/webdav/fest/alt.txt", {}),
                ("DELETE", "/webdav/fest/sub/", {}),
                ("DELETE", "/webdav/fest/", {}),
                ("MOVE", "/webdav/fest/alt.txt", move("/webdav/weg.txt")),
                # Overwriting a target elsewhere with a source that cannot leave its folder.
                ("MOVE", "/webdav/fest/alt.txt", move("/webdav/ziel.txt")),
                ("MOVE", "/webdav/frei.txt", move("/webdav/fest/frei.txt")),
                ("MOVE", "/webdav/frei.txt", move("/webdav/fest/alt.txt")),
                ("COPY", "/webdav/frei.txt", move("/webdav/fest/alt.txt")),
                ("COPY", "/webdav/frei.txt", move("/webdav/fest/kopie.txt")),
                ("MOVE", "/webdav/fest/", move("/webdav/anders/")),
                ("LOCK", "/webdav/fest/l.txt", {"body": LOCKINFO.encode()}),
            ]
            for methode, pfad, kw in faelle:
                with self.subTest(methode=methode, pfad=pfad, kw=kw):
                    r = a.req(methode, pfad, **kw)
                    self.assertIn(r.status, (403, 409, 500, 507), r)
                    self.assertTrue(r.text.strip(), r)
            self.assertEqual(sorted(os.listdir(fest)), [".orvana-props", "alt.txt", "sub"])
        finally:
            freigeben()
        with open(os.path.join(fest, "alt.txt"), "rb") as f:
            self.assertEqual(f.read(), b"alter inhalt")
        with open(os.path.join(fest, "sub", "tief.txt"), "rb") as f:
            self.assertEqual(f.read(), b"tief")
        self.assertEqual(a.get("/webdav/frei.txt").body, b"frei")
        self.assertEqual(a.get("/webdav/ziel.txt").body, b"ziel")
        self.assertEqual(self.farbe("/webdav/fest/alt.txt"), "blau")
        self.assertEqual(self.farbe("/webdav/ziel.txt"), "rot")
        self.assertFalse(os.path.exists(os.path.join(self.konto, "anders")))
        self.kein_temp_rest()
        # Writable again, the same requests work.
        self.assertEqual(a.put("/webdav/fest/alt.txt", b"neu").status, 204)
        self.assertEqual(a.req("MOVE", "/webdav/frei.txt", headers={"Destination": "/webdav/ziel.txt"}).status, 204)
        self.assertEqual(a.get("/webdav/ziel.txt").body, b"frei")
        self.assertIsNone(self.farbe("/webdav/ziel.txt"))
        self.assertEqual(a.req("DELETE", "/webdav/fest/").status, 204)

    def test_volles_dateisystem_behaelt_das_alte_ziel(self):
        # A small file system inside the folder: an overwriting COPY or a MOVE from outside
        # (copied across file systems) runs out of space half-way.
        a = self.anna
        klein = os.path.join(self.konto, "klein")
        os.mkdir(klein)
        r = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", klein], capture_output=True, text=True)
        if r.returncode != 0:
            os.rmdir(klein)
            self.skipTest("no tmpfs mount here: " + r.stderr.strip())
        try:
            a.req("MKCOL", "/webdav/klein/alt/")
            a.put("/webdav/klein/alt/bleibt.txt", b"altes ziel")
            a.put("/webdav/klein/datei.txt", b"alte datei")
            a.req("PROPPATCH", "/webdav/klein/alt/", body=proppatch_farbe("gelb"))
            a.req("MKCOL", "/webdav/gross/")
            a.put("/webdav/gross/teil.bin", os.urandom(2 << 20))
            a.put("/webdav/gross.bin", os.urandom(2 << 20))
            faelle = [("COPY", "/webdav/gross/", "/webdav/klein/alt/"),
                      ("MOVE", "/webdav/gross/", "/webdav/klein/alt/"),
                      ("COPY", "/webdav/gross.bin", "/webdav/klein/datei.txt"),
                      ("MOVE", "/webdav/gross.bin", "/webdav/klein/datei.txt"),
                      ("PUT", "/webdav/klein/datei.txt", None)]
            for methode, quelle, ziel in faelle:
                with self.subTest(methode=methode, quelle=quelle):
                    if methode == "PUT":
                        r = a.put(quelle, os.urandom(2 << 20))
                    else:
                        r = a.req(methode, quelle, headers={"Destination": ziel})
                    self.assertEqual(r.status, 507, r)
                    self.assertEqual(r.text, "Speicherplatz erschöpft\n")
            with open(os.path.join(klein, "alt", "bleibt.txt"), "rb") as f:
                self.assertEqual(f.read(), b"altes ziel")
            with open(os.path.join(klein, "datei.txt"), "rb") as f:
                self.assertEqual(f.read(), b"alte datei")
            self.assertEqual(sorted(os.listdir(os.path.join(klein, "alt"))), ["bleibt.txt"])
            self.assertEqual(self.farbe("/webdav/klein/alt/"), "gelb")
            self.assertEqual(len(a.get("/webdav/gross/teil.bin").body), 2 << 20)
            self.assertEqual(len(a.get("/webdav/gross.bin").body), 2 << 20)
            self.kein_temp_rest()
        finally:
            subprocess.run(["umount", klein], check=True)
            os.rmdir(klein)


if __name__ == "__main__":
    unittest.main()
