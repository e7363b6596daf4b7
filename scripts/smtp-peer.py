#!/usr/bin/python3
"""A real SMTP server for the mail tests (Debian's python3-aiosmtpd).

Listens on --host (default 127.0.0.1) and --port (default 0 = a free port), prints
"PORT <n>" on stdout once it accepts connections, and runs until it is terminated.

Modes:
  plain     no TLS at all; AUTH offered in the clear
  starttls  STARTTLS offered; AUTH offered only after the upgrade
  implicit  TLS from the first byte (the port-465 style)
  silent    accepts connections and never sends a byte (time-limit tests)

Every accepted message is written to --out as msg-<n>.json (envelope, TLS flag, EHLO
name, authenticated login) and msg-<n>.eml (the DATA bytes as received, after the
server removed the dot-stuffing). Every AUTH attempt is written as auth-<n>.json
(login, success, TLS flag; never the password). Files appear atomically before the
server answers, so a client that saw the reply finds them.

Run with Debian's interpreter: /usr/bin/python3 scripts/smtp-peer.py --mode plain --out DIR
"""

import argparse
import asyncio
import itertools
import json
import os
import signal
import ssl
import sys

from aiosmtpd.smtp import SMTP, AuthResult

_zaehler = itertools.count(1)


def _schreibe(verzeichnis, name, daten):
    pfad = os.path.join(verzeichnis, name)
    tmp = pfad + ".tmp"
    with open(tmp, "wb") as f:
        f.write(daten)
    os.replace(tmp, pfad)


def _ist_tls(server):
    if server.session is not None and server.session.ssl is not None:
        return True
    t = server.transport
    return t is not None and t.get_extra_info("ssl_object") is not None


class Handler:
    def __init__(self, args):
        self.args = args

    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        session.host_name = hostname
        if self.args.auth == "hidden":
            responses = [r for r in responses if not r.startswith("250-AUTH")]
        return responses

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address in self.args.reject_rcpt:
            return "550 5.1.1 <%s>: Recipient address rejected" % address
        envelope.rcpt_tos.append(address)
        envelope.rcpt_options.extend(rcpt_options)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        n = next(_zaehler)
        login = None
        if session.authenticated and session.auth_data is not None:
            login = session.auth_data.login.decode("utf-8", "replace")
        meta = {
            "mail_from": envelope.mail_from,
            "mail_options": envelope.mail_options,
            "rcpt_tos": envelope.rcpt_tos,
            "helo": session.host_name,
            "tls": _ist_tls(server),
            "login": login,
        }
        _schreibe(self.args.out, "msg-%d.eml" % n, envelope.original_content)
        _schreibe(self.args.out, "msg-%d.json" % n, json.dumps(meta).encode())
        return "250 2.0.0 OK: queued as %d" % n

    async def handle_QUIT(self, server, session, envelope):
        if self.args.quit_reply:
            return self.args.quit_reply
        return "221 2.0.0 Bye"


class PeerSMTP(SMTP):
    def __init__(self, *a, no_ehlo=False, **kw):
        super().__init__(*a, **kw)
        self._no_ehlo = no_ehlo

    async def smtp_EHLO(self, hostname):
        if self._no_ehlo:
            await self.push("502 5.5.2 Error: command not recognized")
            return
        await super().smtp_EHLO(hostname)


def _authenticator(args):
    def pruefe(server, session, envelope, mechanism, auth_data):
        login = auth_data.login.decode("utf-8", "replace")
        ok = login == args.user and auth_data.password.decode("utf-8", "replace") == args.password
        meta = {"mechanism": mechanism, "login": login, "success": ok, "tls": _ist_tls(server)}
        _schreibe(args.out, "auth-%d.json" % next(_zaehler), json.dumps(meta).encode())
        return AuthResult(success=ok, handled=False, auth_data=auth_data)
    return pruefe


def _tls_kontext(args):
    if not args.cert or not args.key:
        sys.exit("smtp-peer: --cert and --key are needed for mode " + args.mode)
    ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    ctx.load_cert_chain(args.cert, args.key)
    return ctx


async def _still(reader, writer):
    # Keep the connection open and say nothing until the client gives up.
    try:
        await reader.read()
    finally:
        writer.close()


async def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--mode", choices=["plain", "starttls", "implicit", "silent"], default="plain")
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--out", help="directory for received messages and AUTH attempts")
    p.add_argument("--cert", help="server certificate chain (PEM)")
    p.add_argument("--key", help="server key (PEM)")
    p.add_argument("--user", default="portal")
    p.add_argument("--password", default="geheim")
    p.add_argument("--auth", choices=["offered", "required", "hidden"], default="offered",
                   help="hidden: AUTH missing from the EHLO list but still accepted")
    p.add_argument("--no-smtputf8", action="store_true", help="do not offer SMTPUTF8")
    p.add_argument("--no-ehlo", action="store_true", help="reject EHLO (client must fall back to HELO)")
    p.add_argument("--reject-rcpt", action="append", default=[], metavar="ADDR")
    p.add_argument("--quit-reply", help="reply to QUIT instead of 221")
    args = p.parse_args()

    loop = asyncio.get_running_loop()
    if args.mode == "silent":
        server = await asyncio.start_server(_still, args.host, args.port)
    else:
        if not args.out:
            sys.exit("smtp-peer: --out is needed")
        os.makedirs(args.out, exist_ok=True)
        starttls = _tls_kontext(args) if args.mode == "starttls" else None
        implizit = _tls_kontext(args) if args.mode == "implicit" else None
        handler = Handler(args)

        def fabrik():
            return PeerSMTP(
                handler,
                hostname="peer.test",
                enable_SMTPUTF8=not args.no_smtputf8,
                tls_context=starttls,
                # Over STARTTLS, AUTH only after the upgrade; plain and implicit offer it at once.
                auth_require_tls=args.mode == "starttls",
                auth_required=args.auth == "required",
                authenticator=_authenticator(args),
                timeout=60,
                loop=loop,
                no_ehlo=args.no_ehlo,
            )

        server = await loop.create_server(fabrik, args.host, args.port, ssl=implizit)

    port = server.sockets[0].getsockname()[1]
    print("PORT %d" % port, flush=True)
    stop = loop.create_future()
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, lambda: stop.done() or stop.set_result(None))
    async with server:
        await stop


if __name__ == "__main__":
    import logging
    import warnings
    warnings.simplefilter("ignore")  # aiosmtpd warns about AUTH without TLS in plain mode
    logging.getLogger("mail.log").setLevel(logging.CRITICAL)  # refused handshakes are expected
    asyncio.run(main())
