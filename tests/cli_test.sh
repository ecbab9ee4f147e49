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
  kill -"$sig" "$pid"
  set +e; wait "$pid"; rc=$?; set -e
  [[ $rc -eq 0 ]] || fail "SIG$sig: exit $rc"
done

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
echo "cli: ok"
