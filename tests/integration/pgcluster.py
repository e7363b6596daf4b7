"""A throwaway PostgreSQL 15 cluster of a test's own, which the test may stop and start.

The same set-up as scripts/with-postgres (one password-authenticated role owning one
database, 127.0.0.1 only, run as the postgres OS account when the tests run as root),
but the port stays fixed across restarts, so a running portal can reconnect to it.
"""
import os
import pwd
import shutil
import socket
import subprocess
import tempfile

PGBIN = os.environ.get("PGBIN", "/usr/lib/postgresql/15/bin")
BENUTZER = "orvana_ausfall"
PASSWORT = "aus/fall?:@#%x"
DATENBANK = "orvana_ausfall"


def _freier_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class PgCluster:
    def __init__(self):
        for tool in ("initdb", "pg_ctl", "psql"):
            if not os.access(os.path.join(PGBIN, tool), os.X_OK):
                raise RuntimeError(f"{PGBIN}/{tool} not found (Debian package postgresql-15)")
        self.als = []
        if os.geteuid() == 0:
            # PostgreSQL refuses to run as root.
            os_user = os.environ.get("PGOS_USER", "postgres")
            try:
                konto = pwd.getpwnam(os_user)
            except KeyError:
                raise RuntimeError(f"running as root needs the OS account {os_user}") from None
            self.als = ["runuser", "-u", os_user, "--"]
        self.dir = tempfile.mkdtemp(prefix="pgcluster-")
        if self.als:
            os.chown(self.dir, konto.pw_uid, konto.pw_gid)
        os.chmod(self.dir, 0o700)
        self.daten = os.path.join(self.dir, "data")
        self.port = None
        self.laeuft = False
        self._run(["initdb", "-D", self.daten, "-U", "postgres", "-E", "UTF8", "--locale=C.UTF-8",
                   "--auth-local=trust", "--auth-host=scram-sha-256"])

    def _run(self, befehl, check=True):
        # From inside the cluster folder: the caller's working folder may be closed to it.
        r = subprocess.run(self.als + [os.path.join(PGBIN, befehl[0])] + befehl[1:], cwd=self.dir,
                           capture_output=True, text=True, timeout=120)
        if check and r.returncode != 0:
            raise RuntimeError(f"{befehl[0]} failed: {r.stdout}{r.stderr}{self.serverlog()}")
        return r

    def serverlog(self):
        try:
            with open(os.path.join(self.dir, "server.log")) as f:
                return f.read()
        except OSError:
            return ""

    def start(self):
        """Starts the server; the first start picks a free port, later ones reuse it."""
        versuche = 5 if self.port is None else 1
        for _ in range(versuche):
            port = self.port or _freier_port()
            r = self._run(["pg_ctl", "-D", self.daten, "-w", "-t", "60", "-l",
                           os.path.join(self.dir, "server.log"), "-o",
                           f"-p {port} -c listen_addresses=127.0.0.1 -k {self.dir} -c fsync=off",
                           "start"], check=False)
            if r.returncode == 0:
                erster_start = self.port is None
                self.port = port
                self.laeuft = True
                if erster_start:
                    self._psql(f"CREATE ROLE {BENUTZER} LOGIN PASSWORD '{PASSWORT}'")
                    self._psql(f"CREATE DATABASE {DATENBANK} OWNER {BENUTZER}")
                return
        raise RuntimeError("the PostgreSQL server did not start: " + r.stderr + self.serverlog())

    def stop(self, modus="immediate"):
        """Stops the server; "immediate" cuts every connection as a crash would."""
        if self.laeuft:
            self._run(["pg_ctl", "-D", self.daten, "-m", modus, "-w", "stop"])
            self.laeuft = False

    def _psql(self, befehl):
        self._run(["psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-h", self.dir, "-p", str(self.port),
                   "-U", "postgres", "-d", "postgres", "-c", befehl])

    def portal_config(self):
        """The portal's config.json entries for this cluster."""
        return {"dbEngine": "postgres", "dbHost": "127.0.0.1", "dbPort": str(self.port),
                "dbUser": BENUTZER, "dbPass": PASSWORT, "dbName": DATENBANK}

    def close(self):
        try:
            self.stop()
        finally:
            shutil.rmtree(self.dir, ignore_errors=True)
