#!/usr/bin/env bash
# test_package.sh DEBDIR ADDFUNCTION
# Unpacks the packages of DEBDIR into a temporary root and runs the program from there headless,
# as the user nobody when run as root, with a temporary XDG_DATA_HOME:
#   1. the first start fills the data folder from the package (pages stay in the package);
#   2. a function added through the editors' store survives a restart;
#   3. a newer shipped library (a simulated package upgrade) replaces a copy the user never
#      edited, and leaves an edited copy alone with the new one beside it;
#   4. nothing is ever written under the unpacked root.
# The server package's seeding fills a data folder without accounts, and the server serves it.
set -euo pipefail

debdir=$1
addfunction=$2
shopt -s nullglob
client=("$debdir"/lexorin_*.deb)
server=("$debdir"/lexorin-server_*.deb)
if [ ${#client[@]} -eq 0 ] || [ ${#server[@]} -eq 0 ]; then
    echo "SKIP: no packages in $debdir: run \`make deb\` first"
    exit 77
fi

work=$(mktemp -d /tmp/lexorin-pkgtest.XXXXXX)
pid=
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT
chmod 755 "$work"
root=$work/root
dpkg-deb -x "${client[0]}" "$root"
dpkg-deb -x "${server[0]}" "$root"
chmod 755 "$root"

fail() { echo "FAIL: $*"; exit 1; }

# as_user COMMAND...: runs the command as the unprivileged user (setpriv execs it in place, so
# a command started in the background keeps the process id $! names).
if [ "$(id -u)" -eq 0 ]; then
    user=nobody
    as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups --)
else
    user=$(id -un)
    echo "not root: running as $user instead of nobody"
    as_user=(env)
fi
mkdir -p "$work/bin" "$work/home" "$work/a" "$work/b"
cp "$addfunction" "$work/bin/addfunction"
[ "$user" = nobody ] && chown nobody:nogroup "$work/home" "$work/a" "$work/b"

manifest() { (cd "$root" && find . -printf '%p %s %T@ %m %u\n' | sort); }

# Runs the unpacked program with XDG_DATA_HOME=$1 until its welcome page has loaded.
run_program() {
    local out=$work/out.txt err=$work/err.txt
    : > "$out"
    {
        for _ in $(seq 1200); do
            grep -q 'lexorin-startup-\(ready\|failed\)' "$out" && break
            sleep 0.1
        done
        echo quit
    } | "${as_user[@]}" env -i PATH=/usr/bin:/bin HOME="$work/home" XDG_DATA_HOME="$1" LANG=C.UTF-8 \
            QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software QTWEBENGINE_DISABLE_SANDBOX=1 \
            LEXORIN_STARTUP_PROBE=1 timeout 150 "$root/usr/bin/lexorin" > "$out" 2> "$err" \
        || { cat "$err"; fail "the program ended with an error (XDG_DATA_HOME=$1)"; }
    grep -q lexorin-startup-ready "$out" || { cat "$err"; fail "the welcome page did not load (XDG_DATA_HOME=$1)"; }
}

has_function() { "$root/usr/bin/lexorin-lib" find "$1" "$2" > /dev/null 2>&1; }

before=$(manifest)

# 1. First start.
run_program "$work/a"
run_program "$work/b"
data=$work/a/lexorin
for f in syslib/funlib.lib syslib/userlib.lib mytklib.ini lexorin.ini softinfo.ini; do
    [ -f "$data/$f" ] || fail "the first start did not put $f into the data folder"
    [ "$(stat -c %U "$data/$f")" = "$user" ] || fail "$f does not belong to $user"
    cmp -s "$data/$f" "$root/usr/share/lexorin/$f" || fail "$f differs from the shipped one"
done
[ ! -e "$data/wel.htm" ] && [ ! -e "$data/help" ] || fail "pages were copied into the data folder"
echo "ok 1 - first start fills the data folder"

# 2. An added function survives a restart.
"${as_user[@]}" env -i HOME="$work/home" LEXORIN_HOME="$data" "$work/bin/addfunction" funlib PkgTestAdded \
    || fail "could not add a function"
grep -q 'syslib/funlib.lib' "$data/edited.ini" || fail "the edit was not recorded"
run_program "$work/a"
has_function "$data/syslib/funlib.lib" PkgTestAdded || fail "the added function is gone after a restart"
echo "ok 2 - an added function survives a restart"

[ "$(manifest)" = "$before" ] || fail "the program wrote under the unpacked root"

# 3. A package upgrade brings a newer shipped library.
mkdir -p "$work/newlib"
cat > "$work/newlib/10.json" <<'JSON'
{
  "categories": ["字符串处理"],
  "functions": [
    {"name": "NewShippedFun", "unit": "System", "category": "字符串处理",
     "description": "function NewShippedFun: Integer;", "example": "begin\nend."}
  ]
}
JSON
"$root/usr/bin/lexorin-lib" build "$work/newlib" "$root/usr/share/lexorin/syslib/funlib.lib" > /dev/null
before=$(manifest)
run_program "$work/a"
run_program "$work/b"
has_function "$data/syslib/funlib.lib" PkgTestAdded || fail "the upgrade replaced an edited library"
has_function "$data/syslib/funlib.lib" NewShippedFun && fail "the edited library took the new functions"
has_function "$data/syslib/funlib-new.lib" NewShippedFun || fail "the new library was not put beside the edited one"
grep -q '^mdbname=funlib-new' "$data/mytklib.ini" || fail "the new library was not catalogued"
grep -q '（新版）' "$data/mytklib.ini" || fail "the new library's catalogue name does not say it is new"
cmp -s "$work/b/lexorin/syslib/funlib.lib" "$root/usr/share/lexorin/syslib/funlib.lib" \
    || fail "the upgrade did not replace a library the user never edited"
[ ! -e "$work/b/lexorin/syslib/funlib-new.lib" ] || fail "an unedited library got a copy beside it"
echo "ok 3 - an upgrade keeps an edited library and replaces an unedited one"

# 4. Nothing written under the unpacked root.
[ "$(manifest)" = "$before" ] || fail "the program wrote under the unpacked root"
echo "ok 4 - nothing is written under the unpacked root"

# The server package: demonstration data without accounts, served.
srv=$work/srv
mkdir -p "$srv" && [ "$user" = nobody ] && chown nobody:nogroup "$srv"
"${as_user[@]}" "$root/usr/libexec/lexorin-server/lexorin-server-seed" "$root/usr/share/lexorin-server/demo" "$srv/data"
[ -f "$srv/data/catalogue.ini" ] && [ -f "$srv/data/libs/funlib.lib" ] || fail "the server data folder was not filled"
[ ! -e "$srv/data/accounts.db" ] || fail "the server data folder holds accounts"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
"${as_user[@]}" "$root/usr/sbin/lexorin-server" --data "$srv/data" --listen "127.0.0.1:$port" > "$work/server.txt" 2>&1 &
pid=$!
for _ in $(seq 100); do grep -q listening "$work/server.txt" && break; sleep 0.1; done
reply=$(curl -sf --data keyword= "http://127.0.0.1:$port/dt/getfunlib.asp" | iconv -f GBK -t UTF-8 || true)
kill "$pid"; wait "$pid" || true
pid=
grep -q 'Delphi函数库' <<< "$reply" || fail "the server did not serve the catalogue"
echo "ok 5 - the server package serves its demonstration data without accounts"
