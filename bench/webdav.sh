#!/usr/bin/env bash
# WebDAV side by side with Apache mod_dav on this machine: GET and PUT of a 1 GiB file,
# 1,000 small PUTs, and PROPFIND Depth 1 over the folder they made, with the portal's
# memory.
# 127.0.0.1 only; every client call is bounded by a time limit.
set -euo pipefail
BIN=${1:-build/orvana-portal}
BIN=$(realpath "$BIN")
RUNDEN=${RUNDEN:-3}        # GET/PUT repetitions, the best one counts
PROPFINDS=${PROPFINDS:-50} # PROPFIND requests per server
command -v apache2 >/dev/null || [[ -x /usr/sbin/apache2 ]] || apt-get install -y -qq apache2 apache2-utils >/dev/null
APACHE=/usr/sbin/apache2

tmp=$(mktemp -d)
chmod 755 "$tmp"
aufraeumen() {
  [[ -f $tmp/portal.pid ]] && kill "$(cat "$tmp/portal.pid")" 2>/dev/null || true
  [[ -f $tmp/apache/httpd.pid ]] && "$APACHE" -f "$tmp/apache/httpd.conf" -k stop 2>/dev/null || true
  sleep 0.5
  rm -rf "$tmp"
}
trap aufraeumen EXIT
frei() { python3 -c 'import socket;s=socket.socket();s.bind(("127.0.0.1",0));print(s.getsockname()[1])'; }

pp=$(frei); ap=$(frei)

# Our portal with its initial administrator.
mkdir -p "$tmp/portal"
echo "{\"port\":\"$pp\"}" > "$tmp/portal/config.json"
(cd "$tmp/portal" && exec env ADMIN_BENUTZER=bench ADMIN_PASSWORT=bench-pw "$BIN" 2>"$tmp/portal.log") &
echo $! > "$tmp/portal.pid"

# A throwaway Apache with mod_dav, Basic authentication (cheap MD5 hash) and its own lock DB.
mkdir -p "$tmp/apache/data" "$tmp/apache/lock"
chown -R www-data "$tmp/apache/data" "$tmp/apache/lock"
htpasswd -cbm "$tmp/apache/htpasswd" bench bench-pw 2>/dev/null
M=/usr/lib/apache2/modules
cat > "$tmp/apache/httpd.conf" <<CONF
ServerRoot $tmp/apache
ServerName 127.0.0.1
Listen 127.0.0.1:$ap
PidFile $tmp/apache/httpd.pid
ErrorLog $tmp/apache/error.log
LoadModule mpm_event_module $M/mod_mpm_event.so
LoadModule authz_core_module $M/mod_authz_core.so
LoadModule authn_core_module $M/mod_authn_core.so
LoadModule authn_file_module $M/mod_authn_file.so
LoadModule authz_user_module $M/mod_authz_user.so
LoadModule auth_basic_module $M/mod_auth_basic.so
LoadModule dav_module $M/mod_dav.so
LoadModule dav_fs_module $M/mod_dav_fs.so
LoadModule alias_module $M/mod_alias.so
User www-data
Group www-data
LimitRequestBody 0
DAVLockDB $tmp/apache/lock/DAVLock
Alias /dav $tmp/apache/data
<Directory $tmp/apache/data>
  Dav On
  AuthType Basic
  AuthName bench
  AuthUserFile $tmp/apache/htpasswd
  Require valid-user
</Directory>
CONF
"$APACHE" -f "$tmp/apache/httpd.conf" -k start

for _ in $(seq 50); do
  curl -s -o /dev/null "http://127.0.0.1:$pp/healthz" && curl -s -o /dev/null "http://127.0.0.1:$ap/" && break
  sleep 0.2
done

OURS="http://127.0.0.1:$pp/webdav"
THEIRS="http://127.0.0.1:$ap/dav"
U=(-u bench:bench-pw)

echo "making a 1 GiB test file ..."
head -c 1073741824 /dev/urandom > "$tmp/gross.bin"

# Best of RUNDEN, in MiB/s.
durchsatz() { # method url
  local best=0 t
  for _ in $(seq "$RUNDEN"); do
    if [[ $1 == PUT ]]; then
      t=$(timeout 300 curl -s -o /dev/null -w '%{time_total}' "${U[@]}" -T "$tmp/gross.bin" "$2/gross.bin")
    else
      t=$(timeout 300 curl -s -o /dev/null -w '%{time_total}' "${U[@]}" "$2/gross.bin")
    fi
    best=$(python3 -c "print(max($best, 1024/$t))")
  done
  printf '%.0f' "$best"
}

# 1,000 small files (100 bytes) put one after another on one keep-alive connection, in
# requests per second; then PROPFIND Depth 1 requests per second over that folder.
fuellen() { # url
  timeout 60 curl -s -o /dev/null "${U[@]}" -X MKCOL "$1/viele/"
  timeout 300 python3 - "$1" <<'PY'
import base64, http.client, sys, time, urllib.parse
u = urllib.parse.urlsplit(sys.argv[1])
c = http.client.HTTPConnection(u.hostname, u.port, timeout=60)
auth = "Basic " + base64.b64encode(b"bench:bench-pw").decode()
t = time.time()
for i in range(1000):
    c.request("PUT", f"{u.path}/viele/datei-{i:04d}.txt", body=b"x" * 100, headers={"Authorization": auth})
    r = c.getresponse(); r.read()
    assert r.status == 201, r.status
print(f"{1000 / (time.time() - t):.1f}")
PY
}
propfind_rps() { # url
  python3 - "$1" "$PROPFINDS" <<'PY'
import base64, http.client, sys, time, urllib.parse
u = urllib.parse.urlsplit(sys.argv[1]); n = int(sys.argv[2])
c = http.client.HTTPConnection(u.hostname, u.port, timeout=60)
auth = "Basic " + base64.b64encode(b"bench:bench-pw").decode()
body = b'<?xml version="1.0"?><D:propfind xmlns:D="DAV:"><D:allprop/></D:propfind>'
def eins():
    c.request("PROPFIND", u.path + "/viele/", body=body, headers={"Authorization": auth, "Depth": "1"})
    r = c.getresponse(); d = r.read()
    assert r.status == 207 and d.count(b"</D:response>") == 1001, (r.status, d[:300])
eins()
t = time.time()
for _ in range(n):
    eins()
print(f"{n / (time.time() - t):.1f}")
PY
}
rss() { awk '/VmRSS/ {print $2}' "/proc/$(cat "$tmp/portal.pid")/status"; }
hwm() { awk '/VmHWM/ {print $2}' "/proc/$(cat "$tmp/portal.pid")/status"; }

rss_leer=$(rss)
put_o=$(durchsatz PUT "$OURS"); put_a=$(durchsatz PUT "$THEIRS"); rss_put=$(hwm)
get_o=$(durchsatz GET "$OURS"); get_a=$(durchsatz GET "$THEIRS"); rss_get=$(hwm)
cmp <(timeout 300 curl -s "${U[@]}" "$OURS/gross.bin") "$tmp/gross.bin" || echo "WARNING: GET from the portal returned other bytes"
kput_o=$(fuellen "$OURS"); kput_a=$(fuellen "$THEIRS")
pf_o=$(propfind_rps "$OURS"); pf_a=$(propfind_rps "$THEIRS"); rss_pf=$(rss)

printf '\n%-28s %12s %12s %7s\n' "measure" "portal" "mod_dav" "ratio"
zeile() { printf '%-28s %12s %12s %7.2f\n' "$1" "$2" "$3" "$(python3 -c "print($2/$3)")"; }
zeile "PUT 1 GiB (MiB/s)" "$put_o" "$put_a"
zeile "GET 1 GiB (MiB/s)" "$get_o" "$get_a"
zeile "1000 small PUTs (req/s)" "$kput_o" "$kput_a"
zeile "PROPFIND D1 1000 (req/s)" "$pf_o" "$pf_a"
printf '\nportal memory (KiB): idle RSS %s, peak after PUT %s, peak after GET %s, RSS after PROPFIND %s\n' \
  "$rss_leer" "$rss_put" "$rss_get" "$rss_pf"
