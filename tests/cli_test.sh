#!/usr/bin/env bash
# Drives the korvane executable from the outside: the version and help
# switches, a start in a fresh HOME (printing its one-time address alone on a
# line), and a clean stop with the shut-down save on SIGTERM and SIGINT.
set -euo pipefail
korvane="$1"
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

[[ "$("$korvane" --version)" == "1.92.83" ]] || fail "--version"
"$korvane" --help | grep -q '^Usage: korvane' || fail "--help"
set +e; "$korvane" --bogus >/dev/null 2>&1; rc=$?; set -e
[[ $rc -eq 2 ]] || fail "unknown option exits $rc, want 2"

# The window toolkit and its web view live in a module loaded only when a
# window opens: neither --version nor browser mode maps any of it.
gui_libs='gtk|gdk|webkit|javascriptcore|soup|korvane-desktop'
loaded=$(LD_DEBUG=files "$korvane" --version 2>&1 >/dev/null | grep -oE 'file=[^ ]+' | sort -u)
[[ -n "$loaded" ]] || fail "LD_DEBUG listed no files (cannot check --version)"
if grep -iE "$gui_libs" <<<"$loaded"; then fail "--version loaded GUI libraries"; fi

for sig in TERM INT; do
  out="$home/out.$sig"
  HOME="$home" DISPLAY= WAYLAND_DISPLAY= XDG_CACHE_HOME= "$korvane" --browser >"$out" 2>&1 &
  pid=$!
  # Wait (bounded) until start-up has finished and said so.
  for _ in $(seq 1 100); do
    grep -qE '^http://127\.[0-9]+\.[0-9]+\.[0-9]+:[0-9]+/auth\?t=[0-9a-f]{64}$' "$out" 2>/dev/null && break
    sleep 0.1
  done
  grep -qE '^http://127\.[0-9]+\.[0-9]+\.[0-9]+:[0-9]+/auth\?t=[0-9a-f]{64}$' "$out" || fail "no address line: $(cat "$out")"
  grep -q 'libc\.so' "/proc/$pid/maps" || fail "cannot read the maps of the running program"
  if grep -iE "$gui_libs" "/proc/$pid/maps"; then fail "browser mode mapped GUI libraries"; fi
  kill -"$sig" "$pid"
  set +e; wait "$pid"; rc=$?; set -e
  [[ $rc -eq 0 ]] || fail "SIG$sig: exit $rc"
done

# The soft descriptor limit a desktop starts programs with is raised to the
# hard one (up to 65536).
hard=$(ulimit -Hn)
want=65536
[[ "$hard" != unlimited && "$hard" -lt 65536 ]] && want=$hard
out="$home/out.limit"
(ulimit -Sn 256; HOME="$home" DISPLAY= WAYLAND_DISPLAY= XDG_CACHE_HOME= exec "$korvane" --browser >"$out" 2>&1) &
pid=$!
for _ in $(seq 1 100); do grep -q '^http://' "$out" 2>/dev/null && break; sleep 0.1; done
soft=$(awk '/^Max open files/ {print $4}' "/proc/$pid/limits")
kill -TERM "$pid"; wait "$pid" || true
[[ "$soft" == "$want" ]] || fail "soft descriptor limit $soft, want $want"

dir="$home/.config/korvane"
[[ "$(stat -c %a "$dir")" == 700 ]] || fail "data dir mode"
[[ "$(stat -c %a "$dir/encryption.key")" == 600 ]] || fail "key mode"
grep -qE '^[0-9a-f]{64}$' "$dir/encryption.key" || fail "key content"
# The shut-down save writes the (empty) config file.
[[ -f "$dir/korvane.json" ]] || fail "no config after shut-down"

# A broken config file is set aside and reported, not fatal.
echo '{' >"$dir/korvane.json"
HOME="$home" DISPLAY= WAYLAND_DISPLAY= XDG_CACHE_HOME= "$korvane" --browser >"$home/out.broken" 2>&1 &
pid=$!
for _ in $(seq 1 100); do grep -q '^http://' "$home/out.broken" 2>/dev/null && break; sleep 0.1; done
kill -TERM "$pid"; wait "$pid"
grep -q 'set aside as .*korvane.json.broken-' "$home/out.broken" || fail "broken config not reported"
ls "$dir"/korvane.json.broken-* >/dev/null || fail "broken config not set aside"
# A second launch does not start a second instance on the same files: it
# gets a fresh one-time address of the running one (the old one stops working).
HOME="$home" DISPLAY= WAYLAND_DISPLAY= XDG_CACHE_HOME= "$korvane" --browser >"$home/out.first" 2>&1 &
pid=$!
url_re='^http://127\.[0-9]+\.[0-9]+\.[0-9]+:[0-9]+/auth\?t=[0-9a-f]{64}$'
for _ in $(seq 1 100); do grep -qE "$url_re" "$home/out.first" 2>/dev/null && break; sleep 0.1; done
first_url=$(grep -E "$url_re" "$home/out.first" | head -1)
set +e
second_out=$(HOME="$home" DISPLAY= WAYLAND_DISPLAY= XDG_CACHE_HOME= timeout 20 "$korvane" --browser 2>/dev/null)
rc=$?
set -e
[[ $rc -eq 0 ]] || fail "second launch exits $rc"
second_url=$(echo "$second_out" | grep -E "$url_re" | head -1)
[[ -n "$second_url" ]] || fail "second launch printed no address: $second_out"
[[ "${second_url%%/auth*}" == "${first_url%%/auth*}" ]] || fail "second launch names another server"
[[ "$second_url" != "$first_url" ]] || fail "second launch reused the first one-time address"
kill -0 "$pid" || fail "the first instance ended"
kill -TERM "$pid"; wait "$pid"
echo "cli: ok"
