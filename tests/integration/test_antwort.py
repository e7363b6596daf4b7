"""Buffered answers of every size go out whole and exactly once, with their length, and
the keep-alive connection stays usable after them (a body beyond POCO's 4 KiB stream
buffer leaves the portal past that buffer, in one send).
"""
import http.client
import json
import uuid

from portal import ADMIN_PW, PortalTest
from testdb import benutzer_anlegen, sql


class GrosseAntworten(PortalTest):
    def test_board_seiten_verschiedener_groesse_auf_einer_verbindung(self):
        name = "a" + uuid.uuid4().hex[:10]
        benutzer_anlegen(self.portal, name, "user")
        c = self.client()
        c.login(name, ADMIN_PW)
        kopf = {"Cookie": f"ov_session={c.cookies['ov_session']}", "X-Forwarded-For": c.ip}

        conn = http.client.HTTPConnection("127.0.0.1", self.portal.port, timeout=30)
        try:
            # 0 tiles (the page alone), a few, and a page of several hundred KiB.
            for n in (0, 3, 1500):
                board = [{"label": f"Kachel {i} <&>", "url": f"/k{i}", "gruppe": f"{i % 9}.{i}"}
                         for i in range(n)]
                text = json.dumps(board).replace("'", "''")
                sql(self.portal, f"UPDATE board SET config = '{text}' WHERE benutzer = '{name}'")

                conn.request("GET", "/", headers=kopf)
                r = conn.getresponse()
                body = r.read()
                self.assertEqual(r.status, 200, body[:300])
                self.assertEqual(int(r.getheader("Content-Length")), len(body))
                html = body.decode()
                self.assertEqual(html.count("<!doctype html>"), 1)
                self.assertTrue(html.endswith("</html>\n"), html[-200:])
                self.assertEqual(html.count('<span class="name">'), n)
                if n:
                    self.assertIn(f"Kachel {n - 1} &lt;&amp;&gt;", html)

                # HEAD on the same connection: same length, no body, and the
                # connection still answers the next request.
                conn.request("HEAD", "/", headers=kopf)
                h = conn.getresponse()
                self.assertEqual(h.read(), b"")
                self.assertEqual(h.status, 200)
                self.assertEqual(int(h.getheader("Content-Length")), len(body))
        finally:
            conn.close()


if __name__ == "__main__":
    import unittest
    unittest.main()
