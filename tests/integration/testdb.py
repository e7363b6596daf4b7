"""Direct SQL on a running portal's database (SQLite file or PostgreSQL test database),
for preparing accounts and reading back what the portal stored."""
import os
import sqlite3
import subprocess


def sql(portal, befehl):
    """Runs one statement (or a script) and returns the rows as lists of texts."""
    if portal.config.get("dbEngine") in ("postgres", "postgresql"):
        env = dict(os.environ, PGPASSWORD=os.environ["PGTEST_PASS"])
        r = subprocess.run(["psql", "-X", "-q", "-A", "-t", "-F", "\x1f", "-R", "\x1e",
                            "-v", "ON_ERROR_STOP=1",
                            "-h", os.environ["PGTEST_HOST"], "-p", os.environ["PGTEST_PORT"],
                            "-U", os.environ["PGTEST_USER"], "-d", portal.config["dbName"],
                            "-c", befehl], env=env, capture_output=True, text=True)
        if r.returncode != 0:
            raise AssertionError("psql: " + r.stderr)
        aus = r.stdout.rstrip("\n")
        return [zeile.split("\x1f") for zeile in aus.split("\x1e") if zeile.strip("\n")] if aus else []
    con = sqlite3.connect(portal.pfad("orvana.db"), timeout=10)
    try:
        if ";" in befehl.strip().rstrip(";"):
            con.executescript(befehl)
            return []
        rows = [[str(x) for x in r] for r in con.execute(befehl).fetchall()]
        con.commit()
        return rows
    finally:
        con.close()


def einstellungen(portal):
    """The settings table as a dict."""
    return {k: v for k, v in sql(portal, "SELECT schluessel, wert FROM einstellung")}


def benutzer_anlegen(portal, name, rolle="user", wie="ovadmin"):
    """A new account with the password of account wie (the hash is copied)."""
    sql(portal, "INSERT INTO benutzer (name, passwort_hash, rolle, email) "
                f"SELECT '{name}', passwort_hash, '{rolle}', '' FROM benutzer WHERE name = '{wie}'")
