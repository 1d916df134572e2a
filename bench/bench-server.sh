#!/bin/sh
# Load on loopback: wrk with 50 connections for 10 s against lexorin-server (the catalogue and
# a 10 MB library file behind a token) and against nginx serving the same file, both started here
# and stopped at the end; then the catalogue again while 1,000 slow clients (from 100 loopback
# addresses, each sending its request head a byte a second, reconnecting when cut off) are
# connected. Prints one figure a line.
#   bench/bench-server.sh [SERVER]     (default: lexorin-server beside this script, else build/bin/)
set -eu

here=$(cd "$(dirname "$0")" && pwd)
server=${1:-}
[ -n "$server" ] || { [ -x "$here/lexorin-server" ] && server=$here/lexorin-server; } || true
[ -n "$server" ] || server=$here/../build/bin/lexorin-server
for tool in wrk nginx curl python3; do
  command -v "$tool" >/dev/null || { echo "bench-server: $tool is missing" >&2; exit 1; }
done
duration=${BENCH_SECONDS:-10}
conns=${BENCH_CONNECTIONS:-50}

work=$(mktemp -d /tmp/bench-server.XXXXXX)
server_pid=
nginx_pid=
cleanup() {
  [ -z "$server_pid" ] || kill "$server_pid" 2>/dev/null || true
  [ -z "$nginx_pid" ] || kill "$nginx_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

# The data folder: one 10 MB library, one account.
mkdir -p "$work/data/libs" "$work/data/www" "$work/nginx/root" "$work/nginx/tmp"
head -c 10485760 /dev/urandom > "$work/data/libs/big.lib"
cp "$work/data/libs/big.lib" "$work/nginx/root/big.rar"
cat > "$work/data/catalogue.ini" <<INI
[big]
title=Bench函数库
pay=0
dem=10 MB
id=1
file=big.lib
mdbname=big
INI
i=2
while [ $i -le 20 ]; do
  printf '\n[lib%d]\ntitle=函数库%d\npay=25\ndem=remark %d\nid=%d\n' $i $i $i $i >> "$work/data/catalogue.ini"
  i=$((i + 1))
done
printf 'bench-pw\n' | "$server" passwd "$work/data" bench '*'

"$server" --data "$work/data" --listen 127.0.0.1:0 > "$work/server.out" 2> "$work/server.log" &
server_pid=$!
for _ in $(seq 50); do grep -q listening "$work/server.out" 2>/dev/null && break; sleep 0.1; done
base=$(sed -n 's/^listening on //p' "$work/server.out")

reply=$(curl -s --data 'password=bench-pw&name=bench&selid=1' "$base/dt/getfunbuy.asp")
descriptor=$(curl -s "${reply#ok|}")
file_url=$(printf '%s' "$descriptor" | sed -n 's:.*<url>\(.*\)</url>.*:\1:p')
[ -n "$file_url" ] || { echo "bench-server: no file address ($reply)" >&2; exit 1; }

# nginx, not a daemon, its own configuration on a free loopback port.
nginx_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
user_line=
[ "$(id -u)" -ne 0 ] || user_line="user root;"
cat > "$work/nginx/nginx.conf" <<CONF
$user_line
worker_processes 2;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 100000;
  client_body_temp_path $work/nginx/tmp;
  proxy_temp_path $work/nginx/tmp;
  fastcgi_temp_path $work/nginx/tmp;
  uwsgi_temp_path $work/nginx/tmp;
  scgi_temp_path $work/nginx/tmp;
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/nginx/root;
    default_type application/octet-stream;
  }
}
CONF
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" 2> "$work/nginx/start.log" &
nginx_pid=$!
for _ in $(seq 50); do curl -s -o /dev/null "http://127.0.0.1:$nginx_port/big.rar" && break; sleep 0.1; done

cat > "$work/post.lua" <<'LUA'
wrk.method = "POST"
wrk.body = "keyword="
wrk.headers["Content-Type"] = "application/x-www-form-urlencoded"
LUA

# run NAME URL [wrk options]: prints requests/s, MB/s, p99 and errors of one wrk run.
run() {
  name=$1; url=$2; shift 2
  out=$(wrk -t2 -c"$conns" -d"${duration}s" --timeout 30s --latency "$@" "$url")
  rps=$(printf '%s\n' "$out" | awk '/^Requests\/sec/ {print $2}')
  transfer=$(printf '%s\n' "$out" | awk '/^Transfer\/sec/ {print $2}')
  p99=$(printf '%s\n' "$out" | awk '$1 == "99%" {print $2}')
  errors=$(printf '%s\n' "$out" | awk '/Non-2xx|Socket errors/ {print}' | tr '\n' ' ')
  mbs=$(python3 -c 'import re,sys; v,u=re.fullmatch(r"([\d.]+)([KMG]?)B",sys.argv[1]).groups(); print("%.1f" % (float(v)*{"":1/2**20,"K":1/1024,"M":1,"G":1024}[u]))' "$transfer")
  echo "$name requests: $rps /s"
  echo "$name transfer: $mbs MB/s"
  echo "$name p99: $p99"
  echo "$name errors: ${errors:-none}"
  eval "${name}_rps=$rps"
}

run catalogue "$base/dt/getfunlib.asp" -s "$work/post.lua"
run lexorin_file "$file_url"
run nginx_file "http://127.0.0.1:$nginx_port/big.rar"
python3 -c 'import sys; print("file rate vs nginx: %.2f" % (float(sys.argv[1]) / float(sys.argv[2])))' "$lexorin_file_rps" "$nginx_file_rps"

# 1,000 slow clients, kept connected for the whole run.
ulimit -n 4096 2>/dev/null || ulimit -n "$(ulimit -Hn)"
cat > "$work/slow.py" <<'PY'
import socket, sys, time
port, count, seconds = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3])
def connect(i):
    s = socket.socket()
    s.setblocking(True)
    s.bind(("127.3.%d.%d" % (i // 10 // 250, i // 10 % 250 + 1), 0))
    s.connect(("127.0.0.1", port))
    s.sendall(b"GET / HTTP/1.1\r\nHost: x\r\nX-Slow: ")
    return s
socks = [connect(i) for i in range(count)]
print("connected", flush=True)
end = time.monotonic() + seconds
reconnected = 0
while time.monotonic() < end:
    time.sleep(1)
    for i, s in enumerate(socks):
        try:
            s.send(b"a")
        except OSError:
            s.close()
            socks[i] = connect(i)
            reconnected += 1
print("reconnected", reconnected, flush=True)
PY
python3 "$work/slow.py" "${base##*:}" 1000 "$((duration + 5))" > "$work/slow.out" 2>&1 &
slow_pid=$!
for _ in $(seq 100); do grep -q connected "$work/slow.out" 2>/dev/null && break; sleep 0.1; done
grep -q connected "$work/slow.out" || { echo "bench-server: the slow clients did not connect" >&2; cat "$work/slow.out" >&2; exit 1; }
run catalogue_slow_clients "$base/dt/getfunlib.asp" -s "$work/post.lua"
wait "$slow_pid" || true
echo "slow clients: 1000 connected ($(sed -n 's/^reconnected //p' "$work/slow.out") reconnects after the head deadline)"
python3 -c 'import sys; print("catalogue rate with slow clients vs without: %.2f" % (float(sys.argv[1]) / float(sys.argv[2])))' "$catalogue_slow_clients_rps" "$catalogue_rps"
