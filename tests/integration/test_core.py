"""Start-up, configuration failures, the access gate, the router and static files."""
import http.client
import json
import re
import socket
import unittest

from portal import Portal, PortalTest, freier_port

LOGZEILE = re.compile(r"^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} ")


def roh(portal, methode, ziel, headers=None, body=None):
    """One request with the target sent exactly as written (no client-side cleaning)."""
    conn = http.client.HTTPConnection("127.0.0.1", portal.port, timeout=30)
    try:
        conn.putrequest(methode, ziel, skip_accept_encoding=True)
        for k, v in (headers or {}).items():
            conn.putheader(k, v)
        if body is not None:
            conn.putheader("Content-Length", str(len(body)))
        conn.endheaders(body)
        r = conn.getresponse()
        return r.status, dict(r.getheaders()), r.read()
    finally:
        conn.close()


class StartFehler(unittest.TestCase):
    """Each broken start ends with status 1 and its fatal line; the port is never opened."""

    def start_und_ende(self, roh_config=None, ohne_config=False, env=None):
        p = Portal(starten=False, env=env)
        self.addCleanup(p.close)
        if not ohne_config:
            p.config_schreiben(roh_config)
        p.start(warten=False, ohne_config=ohne_config)
        code = p.warte_ende()
        return p, code, p.log()

    def test_fatale_starts(self):
        faelle = [
            (dict(ohne_config=True), "config laden: open config.json: no such file or directory"),
            (dict(roh_config='{"port": 8090}'), "config laden: json: cannot unmarshal number"),
            (dict(roh_config='{"port": "1", '), "config laden: "),
            (dict(roh_config='{"dbEngine": "mysql"}'),
             'db verbinden: unbekannte dbEngine "mysql" (erlaubt: sqlite|postgres)'),
        ]
        for kw, erwartet in faelle:
            with self.subTest(erwartet=erwartet):
                p, code, log = self.start_und_ende(**kw)
                self.assertEqual(code, 1, log)
                zeilen = log.splitlines()
                self.assertTrue(zeilen, log)
                self.assertRegex(zeilen[-1], LOGZEILE)
                self.assertIn(erwartet, zeilen[-1])
                with self.assertRaises(OSError):
                    socket.create_connection(("127.0.0.1", p.port), timeout=0.3).close()

    def test_port_belegt(self):
        with socket.socket() as blocker:
            blocker.bind(("0.0.0.0", 0))
            blocker.listen()
            port = blocker.getsockname()[1]
            p, code, log = self.start_und_ende(roh_config=json.dumps({"port": str(port)}))
        self.assertEqual(code, 1, log)
        zeilen = log.splitlines()
        self.assertTrue(any(f" lauscht auf :{port}  (db=sqlite, auth=lokal)" in z for z in zeilen), log)
        self.assertTrue(LOGZEILE.match(zeilen[-1]) and "lauscht" not in zeilen[-1], log)

    def test_port_mit_blank(self):
        p, code, log = self.start_und_ende(roh_config='{"port": " 8090"}')
        self.assertEqual(code, 1, log)
        self.assertIn("lauscht auf : 8090", log)


class Gate(PortalTest):
    def test_startzeile(self):
        log = self.portal.log()
        zeile = [z for z in log.splitlines() if "lauscht auf" in z]
        self.assertEqual(len(zeile), 1, log)
        self.assertRegex(zeile[0], LOGZEILE.pattern + r" lauscht auf :\d+  \(db=sqlite, auth=lokal\)$")

    def test_healthz(self):
        c = self.client()
        for methode in ("GET", "POST", "DELETE"):
            r = c.request(methode, "/healthz")
            self.assertEqual((r.status, r.body), (200, b"ok"), methode)
            self.assertEqual(r.header("Content-Type"), "text/plain; charset=utf-8")
        r = c.get("/healthz/")
        self.assertEqual((r.status, r.header("Location")), (303, "/login"))

    def test_ohne_anmeldung(self):
        c = self.client()
        for methode in ("GET", "POST", "DELETE"):
            for pfad in ("/", "/login/", "/static", "/webdav", "/admin/benutzer", "/api/kachel/grid", "/gibtsnicht"):
                with self.subTest(methode=methode, pfad=pfad):
                    r = c.request(methode, pfad)
                    self.assertEqual(r.status, 303)
                    self.assertEqual(r.header("Location"), "/login")
                    if methode == "GET":
                        self.assertEqual(r.text, '<a href="/login">See Other</a>.\n\n')
                        self.assertEqual(r.header("Content-Type"), "text/html; charset=utf-8")
                    else:
                        self.assertEqual(r.body, b"")

    def test_options_auf_die_wurzel(self):
        # WebDAV clients probe "/" before mounting "/webdav/"; other methods stay gated.
        r = self.client().request("OPTIONS", "/")
        self.assertEqual((r.status, r.header("DAV"), r.body), (200, "1, 2", b""))
        r = self.client().request("OPTIONS", "/admin/benutzer")
        self.assertEqual((r.status, r.header("Location")), (303, "/login"))

    def test_unsaubere_pfade_nach_dem_gate(self):
        for ziel, ort in [("/static/../healthz", "/healthz"), ("/static//htmx.min.js", "/static/htmx.min.js"),
                          ("/static/./x?a=1", "/static/x?a=1"), ("/webdav/a/../../login", "/login")]:
            status, headers, _ = roh(self.portal, "GET", ziel)
            self.assertEqual((status, headers.get("Location")), (301, ort), ziel)

    def test_fremde_seite(self):
        c = self.client()
        faelle = [
            ("POST", "/api/auth/login", {"Sec-Fetch-Site": "cross-site"}, 403),
            ("GET", "/api/sudo/ende", {"Sec-Fetch-Site": "same-site"}, 403),
            ("POST", "/login", {"Origin": "http://boese.example"}, 403),
            ("GET", "/admin/einstellungen/test", {"Origin": "null"}, 403),
            ("GET", "/login", {"Sec-Fetch-Site": "cross-site"}, 200),
            ("POST", "/healthz", {"Origin": f"http://127.0.0.1:{self.portal.port}"}, 200),
            ("PUT", "/webdav/x", {"Sec-Fetch-Site": "cross-site"}, 401),
        ]
        for methode, pfad, headers, status in faelle:
            with self.subTest(methode=methode, pfad=pfad, headers=headers):
                r = c.request(methode, pfad, headers=headers)
                self.assertEqual(r.status, status, r)
                if status == 403:
                    self.assertEqual(r.text, "Anfrage von fremder Seite abgelehnt.\n")
                    self.assertEqual(r.header("X-Content-Type-Options"), "nosniff")


class Statisch(PortalTest):
    DATEIEN = ["Authentik-Logo.png", "Config-Logo.png", "Debian-Logo.png", "Email-Logo.png", "Git-Logo.png",
               "Netbird-Logo.png", "Nextcloud-Logo.png", "Remote-Logo.jpg", "User-account-management-Logo.png",
               "Vaultwarden-Logo.png", "grey-background.jpg", "htmx.min.js", "login-bg.jpg", "placeholder.txt"]

    def test_dateien_und_typen(self):
        c = self.client()
        r = c.get("/static/htmx.min.js")
        self.assertEqual(r.status, 200)
        self.assertEqual(len(r.body), 48101)
        self.assertTrue(r.body.startswith(b"(function(e,t){"), r.body[:40])
        self.assertEqual(r.header("Content-Type"), "text/javascript; charset=utf-8")
        self.assertIsNone(r.header("Last-Modified"))
        typen = {".png": "image/png", ".jpg": "image/jpeg", ".txt": "text/plain; charset=utf-8"}
        for name in self.DATEIEN[:-3] + ["placeholder.txt"]:
            r = c.get("/static/" + name)
            self.assertEqual(r.status, 200, name)
            self.assertEqual(r.header("Content-Type"), typen[name[name.rfind("."):]], name)

    def test_liste_und_404(self):
        c = self.client()
        r = c.get("/static/")
        self.assertEqual(r.status, 200)
        self.assertEqual(r.header("Content-Type"), "text/html; charset=utf-8")
        self.assertEqual(re.findall(r'<a href="([^"]+)">', r.text), self.DATEIEN)
        for pfad in ("/static/nichts.png", "/static/a/b"):
            r = c.get(pfad)
            self.assertEqual((r.status, r.text), (404, "404 page not found\n"), pfad)
            self.assertEqual(r.header("X-Content-Type-Options"), "nosniff")

    def test_bereiche(self):
        c = self.client()
        ganz = c.get("/static/placeholder.txt").body
        r = c.get("/static/placeholder.txt", headers={"Range": "bytes=0-9"})
        self.assertEqual((r.status, r.body), (206, ganz[:10]))
        self.assertEqual(r.header("Content-Range"), f"bytes 0-9/{len(ganz)}")
        r = c.get("/static/placeholder.txt", headers={"Range": "bytes=-5"})
        self.assertEqual(r.body, ganz[-5:])
        r = c.get("/static/placeholder.txt", headers={"Range": "bytes=0-1,4-5"})
        self.assertEqual(r.status, 206)
        self.assertTrue(r.header("Content-Type").startswith("multipart/byteranges; boundary="))
        self.assertIn(ganz[4:6], r.body)
        r = c.get("/static/placeholder.txt", headers={"Range": f"bytes={len(ganz)}-"})
        self.assertEqual(r.status, 416)
        self.assertEqual(r.header("Content-Range"), f"bytes */{len(ganz)}")
        r = c.request("HEAD", "/static/placeholder.txt")
        self.assertEqual((r.status, r.body, r.header("Content-Length")), (200, b"", str(len(ganz))))


class Verbindung(PortalTest):
    def test_ungelesener_body_und_fehlende_laenge(self):
        # A body nobody reads must not be taken for the next request on the connection,
        # and a POST without any length is an empty body, not a wait for the connection end.
        s = socket.create_connection(("127.0.0.1", self.portal.port), timeout=10)
        with s:
            anfragen = (b"POST /healthz HTTP/1.1\r\nHost: x\r\nContent-Length: 27\r\n\r\n"
                        b"GET /geheim HTTP/1.1\r\n\r\n\r\n"
                        b"POST /healthz HTTP/1.1\r\nHost: x\r\n\r\n"
                        b"GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n")
            s.sendall(anfragen)
            daten = b""
            while daten.count(b"HTTP/1.1 ") < 3:
                teil = s.recv(65536)
                if not teil:
                    break
                daten += teil
        self.assertEqual(daten.count(b"HTTP/1.1 200 OK"), 3, daten)
        self.assertNotIn(b"303", daten)

    def austausch(self, daten, warte=5):
        """Sends raw bytes; returns what came back and whether the server closed."""
        s = socket.create_connection(("127.0.0.1", self.portal.port), timeout=warte)
        with s:
            s.sendall(daten)
            antwort = b""
            try:
                while True:
                    teil = s.recv(65536)
                    if not teil:
                        return antwort, True
                    antwort += teil
            except socket.timeout:
                return antwort, False

    def test_unlesbare_anfragen(self):
        # Each is answered with its status and the connection closes: what follows on it
        # cannot be told apart from the broken request.
        faelle = [
            (b"GET /healthz\r\n\r\n", b"400"),
            (b"GET /healthz HTTP/2.0\r\nHost: x\r\n\r\n", b"505"),
            (b"GET /healthz HTTP/1.1\r\nHost: x\r\n  gefaltet\r\n\r\n", b"400"),
            (b"POST /healthz HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n", b"501"),
            (b"POST /healthz HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd", b"400"),
            (b"GET /healthz HTTP/1.1\r\nHost: x\r\nX-Gross: " + b"a" * 70000 + b"\r\n\r\n", b"431"),
        ]
        for anfrage, status in faelle:
            with self.subTest(anfrage=anfrage[:60]):
                antwort, zu = self.austausch(anfrage + b"GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n")
                self.assertTrue(antwort.startswith(b"HTTP/1.1 " + status + b" "), antwort[:200])
                self.assertTrue(zu, antwort)
                self.assertEqual(antwort.count(b"HTTP/1.1 "), 1, antwort)
        # A head just under the bound is fine.
        antwort, _ = self.austausch(b"GET /healthz HTTP/1.1\r\nHost: x\r\nX-Gross: " + b"a" * 60000 +
                                    b"\r\nConnection: close\r\n\r\n")
        self.assertTrue(antwort.startswith(b"HTTP/1.1 200 OK"), antwort[:200])

    def test_verbindung_halten_oder_schliessen(self):
        zwei = b"GET /healthz HTTP/1.0\r\n\r\n"
        antwort, zu = self.austausch(zwei + zwei)
        self.assertEqual((antwort.count(b"200 OK"), zu), (1, True), "HTTP/1.0 closes by default")
        halten = b"GET /healthz HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"
        antwort, zu = self.austausch(halten + halten, warte=2)
        self.assertEqual((antwort.count(b"200 OK"), zu), (2, False), antwort)
        self.assertIn(b"\r\nConnection: keep-alive\r\n", antwort)
        schluss = b"GET /healthz HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"
        antwort, zu = self.austausch(schluss + b"GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n")
        self.assertEqual((antwort.count(b"200 OK"), zu), (1, True), antwort)
        self.assertIn(b"\r\nConnection: close\r\n", antwort)

    def test_expect_100_continue(self):
        # The body is invited once the handler reads it, and only then.
        body = b"benutzer=niemand&passwort=falsch"
        s = socket.create_connection(("127.0.0.1", self.portal.port), timeout=10)
        with s:
            s.sendall(b"POST /api/auth/login HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\n"
                      b"Content-Type: application/x-www-form-urlencoded\r\n"
                      b"Content-Length: " + str(len(body)).encode() + b"\r\n\r\n")
            self.assertEqual(s.recv(25), b"HTTP/1.1 100 Continue\r\n\r\n")
            s.sendall(body)
            antwort = s.recv(65536)
        self.assertRegex(antwort, rb"^HTTP/1\.1 [2-5]\d\d ")
        self.assertNotIn(b"100 Continue", antwort)
        # A handler that answers without reading: no invitation, and the connection closes,
        # since the client may still send the body or not.
        antwort, zu = self.austausch(b"POST /healthz HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\n"
                                     b"Content-Length: 5\r\n\r\n")
        self.assertTrue(antwort.startswith(b"HTTP/1.1 200 OK"), antwort)
        self.assertTrue(zu)

    def test_langsame_koerper_halten_niemanden_auf(self):
        # Clients stuck in the middle of their body hold a worker each; others still get
        # served.
        langsam = []
        try:
            for _ in range(12):
                s = socket.create_connection(("127.0.0.1", self.portal.port), timeout=30)
                s.sendall(b"POST /api/auth/login HTTP/1.1\r\nHost: x\r\n"
                          b"Content-Type: application/x-www-form-urlencoded\r\n"
                          b"Content-Length: 1000\r\n\r\nbenutzer=")
                langsam.append(s)
            for _ in range(3):
                r = self.client().get("/healthz")
                self.assertEqual(r.status, 200)
            # The stuck requests are still alive and finish once their body comes.
            s = langsam[0]
            s.sendall(b"x" * (1000 - len(b"benutzer=")))
            self.assertRegex(s.recv(4096), rb"^HTTP/1\.1 [2-5]\d\d ")
        finally:
            for s in langsam:
                s.close()

    def test_kopf_ohne_ende_wird_geschlossen(self):
        # A client that never finishes its head (a slow-loris attack) loses the connection
        # after the head's time limit of 30 s instead of holding it for good.
        s = socket.create_connection(("127.0.0.1", self.portal.port), timeout=45)
        with s:
            s.sendall(b"GET /healthz HTTP/1.1\r\nHost: x\r\n")
            try:
                self.assertEqual(s.recv(4096), b"", "the server closes without an answer")
            except socket.timeout:
                self.fail("the connection with an unfinished head was still open after 45 s")
        self.assertEqual(self.client().get("/healthz").status, 200)

    def test_viele_offene_verbindungen(self):
        # Idle keep-alive connections must not starve new requests.
        offen = [socket.create_connection(("127.0.0.1", self.portal.port)) for _ in range(40)]
        try:
            for s in offen:
                s.sendall(b"GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n")
            for s in offen:
                s.settimeout(10)
                self.assertIn(b"200 OK", s.recv(4096))
            r = self.client().get("/healthz")
            self.assertEqual(r.status, 200)
        finally:
            for s in offen:
                s.close()


if __name__ == "__main__":
    unittest.main()
