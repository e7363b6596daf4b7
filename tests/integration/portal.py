"""Starts the real portal binary in a temporary folder and talks HTTP to it.

Used by every integration test: a fresh working folder with its own config.json and
database per Portal, a free port, and a small client with a cookie jar that never
follows redirects (tests look at every answer).
"""
import http.client
import json
import os
import secrets
import shutil
import socket
import subprocess
import tempfile
import time
import unittest
import urllib.parse
import uuid

BIN = os.environ.get("PORTAL_BIN", os.path.join(os.path.dirname(__file__), "../../build/orvana-portal"))
ADMIN = "ovadmin"
ADMIN_PW = "tulpenfeld"


def freier_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def postgres_verfuegbar():
    return bool(os.environ.get("PGTEST_HOST"))


def postgres_pflicht(testfall):
    """Postgres tests fail loudly when the server is missing, unless explicitly waived."""
    if postgres_verfuegbar():
        return
    if os.environ.get("PORTAL_NO_POSTGRES") == "1":
        testfall.skipTest("PORTAL_NO_POSTGRES=1")
    testfall.fail("PostgreSQL test server not running (run the tests through scripts/with-postgres)")


def neue_pg_datenbank():
    """Creates an empty database on the test server and returns its name."""
    name = "t_" + uuid.uuid4().hex[:12]
    env = dict(os.environ, PGPASSWORD=os.environ["PGTEST_PASS"])
    subprocess.run(["psql", "-h", os.environ["PGTEST_HOST"], "-p", os.environ["PGTEST_PORT"],
                    "-U", os.environ["PGTEST_USER"], "-d", os.environ["PGTEST_DB"], "-q",
                    "-c", f'CREATE DATABASE "{name}"'], check=True, env=env, capture_output=True)
    return name


class Antwort:
    def __init__(self, status, headers, body):
        self.status = status
        self.headers = headers  # list of (name, value)
        self.body = body

    @property
    def text(self):
        return self.body.decode("utf-8", "replace")

    def header(self, name, default=None):
        for k, v in self.headers:
            if k.lower() == name.lower():
                return v
        return default

    def header_alle(self, name):
        return [v for k, v in self.headers if k.lower() == name.lower()]

    def __repr__(self):
        return f"<Antwort {self.status} {self.text[:200]!r}>"


def multipart(felder=None, dateien=None):
    """Builds a multipart/form-data body; dateien: {feld: (dateiname, bytes, typ)}."""
    grenze = "----orvana" + secrets.token_hex(8)
    teile = []
    for k, v in (felder or {}).items():
        teile.append(f'--{grenze}\r\nContent-Disposition: form-data; name="{k}"\r\n\r\n'.encode() + v.encode() + b"\r\n")
    for k, (name, daten, typ) in (dateien or {}).items():
        teile.append(f'--{grenze}\r\nContent-Disposition: form-data; name="{k}"; filename="{name}"\r\n'
                     f"Content-Type: {typ}\r\n\r\n".encode() + daten + b"\r\n")
    teile.append(f"--{grenze}--\r\n".encode())
    return b"".join(teile), f"multipart/form-data; boundary={grenze}"


class Client:
    def __init__(self, portal, ip=None):
        self.portal = portal
        self.cookies = {}
        # Requests from loopback come through the "trusted proxy": a distinct forwarded
        # address per client keeps the failed-login backoff of one test from another.
        self.ip = ip or f"10.{secrets.randbelow(250)}.{secrets.randbelow(250)}.{secrets.randbelow(250) + 1}"

    def request(self, method, path, body=None, headers=None, form=None, files=None, htmx=False):
        h = {"X-Forwarded-For": self.ip}
        if form is not None and files is None:
            body = urllib.parse.urlencode(form).encode()
            h["Content-Type"] = "application/x-www-form-urlencoded"
        elif files is not None:
            body, typ = multipart(form, files)
            h["Content-Type"] = typ
        if htmx:
            h["HX-Request"] = "true"
        if self.cookies:
            h["Cookie"] = "; ".join(f"{k}={v}" for k, v in self.cookies.items())
        h.update(headers or {})
        h = {k: v for k, v in h.items() if v is not None}
        conn = http.client.HTTPConnection("127.0.0.1", self.portal.port, timeout=60)
        try:
            conn.request(method, path, body=body, headers=h)
            r = conn.getresponse()
            daten = r.read()
            antwort = Antwort(r.status, r.getheaders(), daten)
        finally:
            conn.close()
        for sc in antwort.header_alle("Set-Cookie"):
            name, _, rest = sc.partition("=")
            wert = rest.split(";")[0]
            if "max-age=0" in sc.lower() or wert == "":
                self.cookies.pop(name, None)
            else:
                self.cookies[name] = wert
        return antwort

    def get(self, path, **kw):
        return self.request("GET", path, **kw)

    def post(self, path, form=None, **kw):
        return self.request("POST", path, form=form if form is not None else {}, **kw)

    def login(self, benutzer=ADMIN, passwort=ADMIN_PW):
        r = self.post("/api/auth/login", {"benutzer": benutzer, "passwort": passwort})
        if r.status != 303 or "ov_session" not in self.cookies:
            raise AssertionError(f"sign-in of {benutzer!r} failed: {r}")
        return r

    def sudo(self, benutzer=ADMIN, passwort=ADMIN_PW):
        r = self.post("/api/sudo", files={}, form={"benutzer": benutzer, "passwort": passwort})
        if r.status != 200:
            raise AssertionError(f"unlock failed: {r}")
        return r


class Portal:
    """One running portal process with its own working folder."""

    def __init__(self, config=None, env=None, engine="sqlite", starten=True):
        self.dir = tempfile.mkdtemp(prefix="orvana-test-")
        self.port = freier_port()
        self.config = {"port": str(self.port)}
        if engine == "postgres":
            self.config.update({
                "dbEngine": "postgres", "dbHost": os.environ["PGTEST_HOST"],
                "dbPort": os.environ["PGTEST_PORT"], "dbUser": os.environ["PGTEST_USER"],
                "dbPass": os.environ["PGTEST_PASS"], "dbName": neue_pg_datenbank()})
        self.config.update(config or {})
        self.env = dict(os.environ)
        for k in ("ADMIN_BENUTZER", "ADMIN_PASSWORT", "DB_PASS", "SMTP_PASS"):
            self.env.pop(k, None)
        self.env.update(env or {})
        self.proc = None
        self._log = None
        if starten:
            self.start()

    def pfad(self, *teile):
        return os.path.join(self.dir, *teile)

    def config_schreiben(self, roh=None):
        with open(self.pfad("config.json"), "w") as f:
            f.write(roh if roh is not None else json.dumps(self.config))

    def start(self, roh_config=None, warten=True, ohne_config=False):
        if not ohne_config and (roh_config is not None or not os.path.exists(self.pfad("config.json"))):
            self.config_schreiben(roh_config)
        self._log = open(self.pfad("stderr.log"), "wb")
        self.proc = subprocess.Popen([os.path.abspath(BIN)], cwd=self.dir, env=self.env,
                                     stdout=subprocess.DEVNULL, stderr=self._log)
        if warten:
            self.warte_bereit()

    def warte_bereit(self, sekunden=20):
        ende = time.time() + sekunden
        while time.time() < ende:
            if self.proc.poll() is not None:
                raise AssertionError(f"portal ended with {self.proc.returncode}: {self.log()}")
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=0.5):
                    return
            except OSError:
                time.sleep(0.05)
        raise AssertionError("portal did not start listening: " + self.log())

    def warte_ende(self, sekunden=20):
        return self.proc.wait(timeout=sekunden)

    def log(self):
        if self._log:
            self._log.flush()
        try:
            with open(self.pfad("stderr.log"), "rb") as f:
                return f.read().decode("utf-8", "replace")
        except FileNotFoundError:
            return ""

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        if self._log:
            self._log.close()
            self._log = None

    def neustart(self):
        self.stop()
        self.start()

    def close(self):
        self.stop()
        shutil.rmtree(self.dir, ignore_errors=True)

    def client(self, **kw):
        return Client(self, **kw)

    def url(self, path="/"):
        return f"http://127.0.0.1:{self.port}{path}"


class PortalTest(unittest.TestCase):
    """Base class: one portal per test class (SQLite unless ENGINE says otherwise)."""

    ENGINE = "sqlite"
    CONFIG = None
    ENV = None

    @classmethod
    def setUpClass(cls):
        cls.portal = None
        if cls.ENGINE == "postgres" and not postgres_verfuegbar():
            return  # setUp reports it for every test
        cls.portal = Portal(config=cls.CONFIG, env=cls.ENV, engine=cls.ENGINE)

    @classmethod
    def tearDownClass(cls):
        if cls.portal:
            cls.portal.close()

    def setUp(self):
        if self.ENGINE == "postgres":
            postgres_pflicht(self)

    def client(self, **kw):
        return self.portal.client(**kw)

    def admin(self):
        c = self.client()
        c.login()
        return c
