#!/usr/bin/env bash
# Sign-in throughput: POST /api/auth/login with the right password from many parallel
# clients (each request with its own X-Forwarded-For address; loopback is a trusted
# proxy), next to the bare bcrypt rate of this machine on 2 threads (bcrypt_rate next to
# the binary; cmake -DPORTAL_BENCH=ON). A sign-in is one bcrypt check of a $2a$10$ hash,
# so the portal should reach nearly that rate. 127.0.0.1 only, a few seconds per run.
set -euo pipefail
BIN=${1:-build/orvana-portal}
BIN=$(realpath "$BIN")
RATE=$(dirname "$BIN")/bcrypt_rate
DAUER=${DAUER:-8s}
CLIENTS=${CLIENTS:-16}
command -v wrk >/dev/null || apt-get install -y -qq wrk >/dev/null
[[ -x $RATE ]] || { echo "bcrypt_rate not built (cmake -DPORTAL_BENCH=ON, target bcrypt_rate)" >&2; exit 1; }
cd "$(dirname "$0")/.."

tmp=$(mktemp -d)
aufraeumen() {
  [[ -f $tmp/portal.pid ]] && kill "$(cat "$tmp/portal.pid")" 2>/dev/null || true
  sleep 0.3
  rm -rf "$tmp"
}
trap aufraeumen EXIT
frei() { python3 -c 'import socket;s=socket.socket();s.bind(("127.0.0.1",0));print(s.getsockname()[1])'; }

pp=$(frei)
mkdir -p "$tmp/portal"
echo "{\"port\":\"$pp\"}" > "$tmp/portal/config.json"
(cd "$tmp/portal" && exec "$BIN" 2>"$tmp/portal.log") &
echo $! > "$tmp/portal.pid"
for _ in $(seq 50); do curl -s -o /dev/null "http://127.0.0.1:$pp/healthz" && break; sleep 0.1; done
code=$(curl -s -o /dev/null -w '%{http_code}' -d benutzer=ovadmin -d passwort=tulpenfeld \
  "http://127.0.0.1:$pp/api/auth/login")
[[ $code == 303 ]] || { echo "sign-in answered $code" >&2; exit 1; }

# Every request comes "from" another address; an answer other than the 303 to "/" with
# a session cookie counts as a failed sign-in.
cat > "$tmp/login.lua" <<'LUA'
local threads = {}
function setup(thread)
  thread:set("nr", #threads)
  table.insert(threads, thread)
end
function init(args)
  n = 0
  fehler = 0
end
function request()
  n = n + 1
  local ip = string.format("10.%d.%d.%d", nr, math.floor(n / 250) % 256, n % 250 + 1)
  return wrk.format("POST", "/api/auth/login", {
    ["Host"] = wrk.headers["Host"],
    ["Content-Type"] = "application/x-www-form-urlencoded",
    ["X-Forwarded-For"] = ip,
  }, "benutzer=ovadmin&passwort=tulpenfeld")
end
function response(status, headers, body)
  local c = headers["Set-Cookie"] or ""
  if status ~= 303 or headers["Location"] ~= "/" or not c:find("^ov_session=") then
    fehler = fehler + 1
  end
end
function done(summary, latency, requests)
  local f = 0
  for _, t in ipairs(threads) do f = f + t:get("fehler") end
  io.write(string.format("FEHLER %d\n", f))
end
LUA

bcrypt() { "$RATE" 2 5 | awk '{print $1}'; }
b1=$(bcrypt)
wrk -t2 -c"$CLIENTS" -d"$DAUER" --timeout 20s --latency -s "$tmp/login.lua" "http://127.0.0.1:$pp/" > "$tmp/wrk.out"
b2=$(bcrypt)
lr=$(awk '/Requests\/sec/ {print $2}' "$tmp/wrk.out")
p99=$(awk '$1=="99%" {print $2}' "$tmp/wrk.out")
fehler=$(awk '/^FEHLER/ {print $2}' "$tmp/wrk.out")
if [[ $fehler != 0 ]] || grep -qE "Non-2xx|Socket errors" "$tmp/wrk.out"; then
  echo "WARNING: $fehler sign-ins did not succeed" >&2
  cat "$tmp/wrk.out" >&2
fi
# The machine's bcrypt rate is taken right before and right after the run; their mean counts.
br=$(python3 -c "print(f'{($b1 + $b2) / 2:.2f}')")

printf '%-36s %10s\n' "measure" "per second"
printf '%-36s %10s   (p99 %s, %s clients)\n' "portal sign-ins (POST /api/auth/login)" "$lr" "$p99" "$CLIENTS"
printf '%-36s %10s   (before %s, after %s)\n' "bare bcrypt \$2a\$10\$ checks, 2 threads" "$br" "$b1" "$b2"
printf 'ratio sign-ins/bcrypt: %.2f (target >= 0.90)\n' "$(python3 -c "print($lr/$br)")"
