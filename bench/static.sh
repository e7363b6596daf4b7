#!/usr/bin/env bash
# wrk -t2 -c64 against /static/htmx.min.js and /healthz, side by side with nginx serving
# the same bytes from this machine. 127.0.0.1 only, a few seconds per run.
set -euo pipefail
BIN=${1:-build/orvana-portal}
DAUER=${DAUER:-8s}
command -v wrk >/dev/null || { apt-get install -y -qq wrk nginx >/dev/null; }
tmp=$(mktemp -d)
trap 'kill $(cat "$tmp"/*.pid 2>/dev/null) 2>/dev/null; rm -rf "$tmp"' EXIT
frei() { python3 -c 'import socket;s=socket.socket();s.bind(("127.0.0.1",0));print(s.getsockname()[1])'; }

pp=$(frei); np=$(frei)
mkdir -p "$tmp/portal" "$tmp/www/static"
echo "{\"port\":\"$pp\"}" > "$tmp/portal/config.json"
(cd "$tmp/portal" && exec "$(realpath "$OLDPWD/$BIN" 2>/dev/null || realpath "$BIN")" 2>/dev/null & echo $! > "$tmp/portal.pid")
cp web/static/htmx.min.js "$tmp/www/static/"
printf ok > "$tmp/www/healthz"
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
sleep 1
rps() { wrk -t2 -c64 -d"$DAUER" "$1" | awk '/Requests\/sec/ {print $2}'; }
printf '%-22s %12s %12s %7s\n' "path" "portal r/s" "nginx r/s" "ratio"
for p in /static/htmx.min.js /healthz; do
  a=$(rps "http://127.0.0.1:$pp$p"); b=$(rps "http://127.0.0.1:$np$p")
  printf '%-22s %12s %12s %7.2f\n' "$p" "$a" "$b" "$(echo "$a / $b" | bc -l)"
done
echo "portal RSS: $(ps -o rss= -p "$(cat "$tmp/portal.pid")") KiB"
