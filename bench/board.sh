#!/usr/bin/env bash
# The signed-in board page "/" with 20 tiles on SQLite, wrk -t2 -c64, side by side with
# nginx serving the very same bytes as a static file. 127.0.0.1 only, a few seconds per run.
set -euo pipefail
BIN=${1:-build/orvana-portal}
BIN=$(realpath "$BIN")
DAUER=${DAUER:-5s}
RUNDEN=${RUNDEN:-2}  # turns per server, the best counts
command -v wrk >/dev/null || apt-get install -y -qq wrk >/dev/null
command -v nginx >/dev/null || [[ -x /usr/sbin/nginx ]] || apt-get install -y -qq nginx >/dev/null
cd "$(dirname "$0")/.."

tmp=$(mktemp -d)
chmod 755 "$tmp"
aufraeumen() {
  [[ -f $tmp/portal.pid ]] && kill "$(cat "$tmp/portal.pid")" 2>/dev/null || true
  [[ -f $tmp/nginx.pid ]] && kill "$(cat "$tmp/nginx.pid")" 2>/dev/null || true
  sleep 0.3
  rm -rf "$tmp"
}
trap aufraeumen EXIT
frei() { python3 -c 'import socket;s=socket.socket();s.bind(("127.0.0.1",0));print(s.getsockname()[1])'; }

pp=$(frei); np=$(frei)
mkdir -p "$tmp/portal" "$tmp/www"
echo "{\"port\":\"$pp\"}" > "$tmp/portal/config.json"
(cd "$tmp/portal" && exec "$BIN" 2>"$tmp/portal.log") &
echo $! > "$tmp/portal.pid"
for _ in $(seq 50); do curl -s -o /dev/null "http://127.0.0.1:$pp/healthz" && break; sleep 0.1; done

# 20 tiles in five groups of mixed sizes, written straight into the board table; the
# initial administrator's "change your password first" mark is lifted so "/" is the board.
python3 - "$tmp/portal/orvana.db" <<'PY'
import json, sqlite3, sys
groessen = ["klein", "mittel", "gross", "sehr-gross"]
kacheln = []
for i in range(20):
    k = {"label": f"Dienst {i + 1}", "url": f"https://dienst{i + 1}.example.org/start?x={i}",
         "gruppe": f"{i % 4 + 1}.{i // 4 + 1}", "groesse": groessen[i % 4]}
    if i % 2 == 0:
        k["icon"] = "/static/Nextcloud-Logo.png"
    kacheln.append(k)
db = sqlite3.connect(sys.argv[1], timeout=10)
db.execute("UPDATE benutzer SET pw_aendern = 0 WHERE name = 'ovadmin'")
db.execute("INSERT INTO board (benutzer, config) VALUES ('ovadmin', ?) "
           "ON CONFLICT(benutzer) DO UPDATE SET config = excluded.config",
           (json.dumps(kacheln, separators=(",", ":")),))
db.commit()
PY

cookie=$(curl -s -o /dev/null -D - -d benutzer=ovadmin -d passwort=tulpenfeld \
  "http://127.0.0.1:$pp/api/auth/login" | sed -n 's/^Set-Cookie: \(ov_session=[^;]*\).*/\1/ip' | tr -d '\r')
[[ -n $cookie ]] || { echo "sign-in failed" >&2; cat "$tmp/portal.log" >&2; exit 1; }
code=$(curl -s -o "$tmp/www/index.html" -w '%{http_code}' -H "Cookie: $cookie" "http://127.0.0.1:$pp/")
tiles=$(grep -c 'class="kachel"' "$tmp/www/index.html" || true)
[[ $code == 200 && $tiles == 20 ]] || { echo "board page: status $code, $tiles tiles" >&2; exit 1; }

cat > "$tmp/nginx.conf" <<CONF
worker_processes 2;
pid $tmp/nginx.pid;
error_log $tmp/nginx-error.log;
events { worker_connections 1024; }
http {
  access_log off;
  include /etc/nginx/mime.types;
  client_body_temp_path $tmp; proxy_temp_path $tmp; fastcgi_temp_path $tmp; uwsgi_temp_path $tmp; scgi_temp_path $tmp;
  server { listen 127.0.0.1:$np; root $tmp/www; }
}
CONF
nginx -c "$tmp/nginx.conf"
for _ in $(seq 50); do curl -s -o /dev/null "http://127.0.0.1:$np/" && break; sleep 0.1; done
cmp -s <(curl -s "http://127.0.0.1:$np/") "$tmp/www/index.html" || { echo "nginx serves other bytes" >&2; exit 1; }

# wrk --latency: requests/s and the 99th percentile.
messen() { # url -> "rps p99"
  wrk -t2 -c64 -d"$DAUER" --latency -H "Cookie: $cookie" "$1" |
    awk '/Requests\/sec/ {r=$2} $1=="99%" {p=$2} /Non-2xx/ {print "non-2xx answers: " $0 > "/dev/stderr"} END {print r, p}'
}
# The two servers take turns, RUNDEN times; the best run of each counts, so that a burst
# of other work on this machine does not decide the ratio.
pr=0 nr=0 pl=- nl=-
for _ in $(seq "$RUNDEN"); do
  read -r r l < <(messen "http://127.0.0.1:$pp/")
  if python3 -c "import sys; sys.exit(0 if $r > $pr else 1)"; then pr=$r pl=$l; fi
  read -r r l < <(messen "http://127.0.0.1:$np/")
  if python3 -c "import sys; sys.exit(0 if $r > $nr else 1)"; then nr=$r nl=$l; fi
done

printf 'board page: %s bytes, 20 tiles, SQLite; best of %s runs of %s each\n' "$(wc -c < "$tmp/www/index.html")" "$RUNDEN" "$DAUER"
printf '%-14s %12s %12s\n' "server" "req/s" "p99"
printf '%-14s %12s %12s\n' "portal" "$pr" "$pl" "nginx" "$nr" "$nl"
printf 'ratio portal/nginx: %.2f (target >= 0.50)\n' "$(python3 -c "print($pr/$nr)")"
echo "portal RSS: $(ps -o rss= -p "$(cat "$tmp/portal.pid")") KiB"
