#!/bin/sh
# Load on loopback: wrk with 50 connections for 10 s against lexorin-server (the catalogue and
# a 10 MB library file behind a token) and against nginx serving the same file, both started here
# and stopped at the end; then the catalogue again while 1,000 slow clients (from 100 loopback
# addresses, each sending its request head a byte a second, reconnecting when cut off) are
# connected. Then, when PostgreSQL 15 is installed: two instances on one PostgreSQL (a cluster
# of its own, started here) behind nginx with server/deploy/nginx.conf, the catalogue and the file
# through it; and the login rate with the accounts in PostgreSQL and in SQLite. Prints one figure
# a line.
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
pg_up=
pids=
as_pg=
[ "$(id -u)" -ne 0 ] || as_pg="runuser -u postgres --"
pgbin=/usr/lib/postgresql/15/bin
cleanup() {
  [ -z "$server_pid" ] || kill "$server_pid" 2>/dev/null || true
  [ -z "$nginx_pid" ] || kill "$nginx_pid" 2>/dev/null || true
  for p in $pids; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  [ -z "$pg_up" ] || $as_pg "$pgbin/pg_ctl" -D "$work/pg/data" -m fast -w stop >/dev/null 2>&1 || true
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

# Several instances: PostgreSQL, nginx in front.
if [ ! -x "$pgbin/initdb" ]; then
  echo "bench-server: PostgreSQL 15 is not installed, no figures for several instances" >&2
  exit 0
fi
front_conf=$here/nginx.conf
for c in "$here/../../server/deploy/nginx.conf" "$here/../server/deploy/nginx.conf"; do [ -f "$front_conf" ] || front_conf=$c; done
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
chmod 755 "$work"
mkdir -p "$work/pg"
[ -z "$as_pg" ] || chown postgres "$work/pg"
pg_port=$(free_port)
$as_pg "$pgbin/initdb" -D "$work/pg/data" --auth=trust -U postgres -E UTF8 --no-sync > /dev/null
$as_pg "$pgbin/pg_ctl" -D "$work/pg/data" -l "$work/pg/log" -w \
  -o "-k $work/pg -p $pg_port -c listen_addresses='' -c fsync=off" start > /dev/null
pg_up=1
url="postgresql://postgres@/postgres?host=$work/pg&port=$pg_port"
"$server" migrate "$work/data" "$url" > /dev/null

# start_instance NAME ARGS...: sets NAME_base
start_instance() {
  name=$1; shift
  "$server" --data "$work/data" --listen 127.0.0.1:0 "$@" > "$work/$name.out" 2> "$work/$name.log" &
  pids="$pids $!"
  for _ in $(seq 50); do grep -q listening "$work/$name.out" 2>/dev/null && break; sleep 0.1; done
  eval "${name}_base=$(sed -n 's/^listening on //p' "$work/$name.out")"
}
start_instance pg1 --accounts "$url" --trusted-proxy 127.0.0.1 --accel-redirect /_libs/
start_instance pg2 --accounts "$url" --trusted-proxy 127.0.0.1 --accel-redirect /_libs/
front_port=$(free_port)
mkdir -p "$work/front"
sed -e "s|worker_processes auto;|worker_processes 2; $user_line|" \
    -e "s|/run/nginx-lexorin.pid|$work/front/nginx.pid|" -e "s|/var/log/nginx/|$work/front/|g" \
    -e "s|listen 80;|listen 127.0.0.1:$front_port;|" \
    -e "s|server 127.0.0.1:8081;|server ${pg1_base#http://};|" -e "s|server 127.0.0.1:8082;|server ${pg2_base#http://};|" \
    -e "s|/var/lib/lexorin-server/libs/|$work/data/libs/|" \
    -e "s|access_log .*;|access_log off;|" \
    -e "s|^http {|http { client_body_temp_path $work/front; proxy_temp_path $work/front; fastcgi_temp_path $work/front; uwsgi_temp_path $work/front; scgi_temp_path $work/front;|" \
    "$front_conf" > "$work/front/nginx.conf"
nginx -c "$work/front/nginx.conf" -g 'daemon off;' 2> "$work/front/start.log" &
pids="$pids $!"
front=http://127.0.0.1:$front_port
for _ in $(seq 50); do curl -s -o /dev/null "$front/" && break; sleep 0.1; done
reply=$(curl -s --data 'password=bench-pw&name=bench&selid=1' "$front/dt/getfunbuy.asp")
front_file=$(curl -s "${reply#ok|}" | sed -n 's:.*<url>\(.*\)</url>.*:\1:p')
[ -n "$front_file" ] || { echo "bench-server: no file address through nginx ($reply)" >&2; exit 1; }
run nginx_two_catalogue "$front/dt/getfunlib.asp" -s "$work/post.lua"
run nginx_two_file "$front_file"
python3 -c 'import sys; print("catalogue through nginx to two instances vs one instance alone: %.2f" % (float(sys.argv[1]) / float(sys.argv[2])))' "$nginx_two_catalogue_rps" "$catalogue_rps"
python3 -c 'import sys; print("file through nginx to two instances vs one instance alone: %.2f" % (float(sys.argv[1]) / float(sys.argv[2])))' "$nginx_two_file_rps" "$lexorin_file_rps"

# Logins straight to one instance (the right password: each is a full check and a count), four
# at a time: more parallel guesses from one address than the lockout allows are refused unchecked.
cat > "$work/login.lua" <<'LUA'
wrk.method = "POST"
wrk.body = "password=bench-pw&name=bench&selid=1"
wrk.headers["Content-Type"] = "application/x-www-form-urlencoded"
LUA
conns=4
for b in "$base" "$pg1_base"; do
  ok=$(curl -s --data 'password=bench-pw&name=bench&selid=1' "$b/dt/getfunbuy.asp")
  case $ok in ok\|*) ;; *) echo "bench-server: login refused at $b" >&2; exit 1;; esac
done
run login_sqlite "$base/dt/getfunbuy.asp" -s "$work/login.lua"
run login_postgresql "$pg1_base/dt/getfunbuy.asp" -s "$work/login.lua"
for b in "$base" "$pg1_base"; do
  ok=$(curl -s --data 'password=bench-pw&name=bench&selid=1' "$b/dt/getfunbuy.asp")
  case $ok in ok\|*) ;; *) echo "bench-server: logins were refused during the run at $b" >&2; exit 1;; esac
done
python3 -c 'import sys; print("login rate PostgreSQL vs SQLite: %.2f" % (float(sys.argv[1]) / float(sys.argv[2])))' "$login_postgresql_rps" "$login_sqlite_rps"
