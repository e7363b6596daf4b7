"""Runs scripts/smtp-peer.py (a real SMTP server) for the integration tests.

A peer records every accepted message in its own folder; nachrichten() reads them back
as (envelope metadata, parsed message) pairs in the order they arrived.
"""
import email
import email.policy
import json
import os
import re
import shutil
import subprocess
import tempfile

SKRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../scripts/smtp-peer.py")


class SmtpPeer:
    def __init__(self, *args, user="portal", password="geheim"):
        self.user = user
        self.password = password
        self.out = tempfile.mkdtemp(prefix="orvana-smtp-")
        self.proc = subprocess.Popen(
            ["/usr/bin/python3", SKRIPT, "--mode", "plain", "--out", self.out,
             "--user", user, "--password", password, *args],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        zeile = self.proc.stdout.readline()
        if not zeile.startswith("PORT "):
            self.close()
            raise AssertionError("smtp-peer did not start: " + repr(zeile))
        self.port = int(zeile.split()[1])

    def _nummern(self, praefix, endung):
        muster = re.compile(r"^%s-(\d+)\.%s$" % (praefix, endung))
        return sorted(int(m.group(1)) for m in map(muster.match, os.listdir(self.out)) if m)

    def nachrichten(self):
        """Every accepted message: (metadata dict, email.message.EmailMessage, raw bytes)."""
        aus = []
        for n in self._nummern("msg", "eml"):
            with open(os.path.join(self.out, "msg-%d.json" % n)) as f:
                meta = json.load(f)
            with open(os.path.join(self.out, "msg-%d.eml" % n), "rb") as f:
                roh = f.read()
            aus.append((meta, email.message_from_bytes(roh, policy=email.policy.SMTPUTF8), roh))
        return aus

    def anmeldungen(self):
        aus = []
        for n in self._nummern("auth", "json"):
            with open(os.path.join(self.out, "auth-%d.json" % n)) as f:
                aus.append(json.load(f))
        return aus

    def leeren(self):
        for name in os.listdir(self.out):
            os.remove(os.path.join(self.out, name))

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        if self.proc.stdout:
            self.proc.stdout.close()
        shutil.rmtree(self.out, ignore_errors=True)
