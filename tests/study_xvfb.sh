#!/usr/bin/env bash
# The study window under Xvfb, steered with xdotool: it opens on its frame
# with the whole run's hash (its title names the frame, the hash and the
# view), a frame back and the next palette change land on the whole run's
# frames, a view key changes the view, Escape ends it with exit code 0 and a
# signal while it waits on a frame with 130.
#
#   tests/study_xvfb.sh [build/brenthaly]
#
# Needs Xvfb and xdotool.
set -euo pipefail
exe=$(realpath "${1:-build/brenthaly}")
work=$(mktemp -d)
xvfb=
cleanup() {
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"

Xvfb -displayfd 3 -screen 0 1400x1000x24 -nolisten tcp 3>display 2>xvfb.log &
xvfb=$!
for _ in $(seq 100); do [ -s display ] && break; sleep 0.1; done
export DISPLAY=":$(cat display)"
export SDL_AUDIODRIVER=dummy
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

echo 1 | "$exe" --headless --study-trace study.jsonl >/dev/null
hash_of() { grep "^{\"frame\":$1," study.jsonl | sed 's/.*"hash":"\([0-9a-f]*\)".*/\1/'; }

# Waits up to 20 s for the study window's title to name frame $1 and view $2.
window=
title() { xdotool getwindowname "$window" 2>/dev/null || true; }
await() {
  for _ in $(seq 200); do
    [ -z "$window" ] && window=$(xdotool search --name '^brenthaly study' 2>/dev/null | tail -1 || true)
    [ -n "$window" ] && case "$(title)" in "brenthaly study: frame $1 hash "*" view $2") return 0 ;; esac
    sleep 0.1
  done
  return 1
}
expect_frame() {
  local frame=$1 view=$2 what=$3
  if await "$frame" "$view"; then
    local want
    want=$(hash_of "$frame")
    case "$(title)" in *"hash $want "*) pass "$what: frame $frame, the whole run's hash" ;; *) fail "$what: $(title), not $want" ;; esac
  else
    fail "$what: the title is '$(title)', not frame $frame in view $view"
  fi
}

"$exe" --study-frame 2000 --answer 1 >/dev/null 2>&1 &
run=$!
expect_frame 2000 memory "opens on its frame"
xdotool key --window "$window" Left
expect_frame 1999 memory "a frame back, from the start"
xdotool key --window "$window" 3
expect_frame 1999 palette "key 3: the palette"
next=$(awk -F'"dac":"' 'NR > 2000 { split($2, a, "\""); if (a[1] ~ /[^0]/) { sub(/^\{"frame":/, "", $1); sub(/,.*/, "", $1); print $1; exit } }' study.jsonl)
xdotool key --window "$window" p
expect_frame "$next" palette "the next palette change"
xdotool key --window "$window" 7
expect_frame "$next" scanned "key 7: the frame as the beam scanned it"
xdotool key --window "$window" Escape
code=0
wait "$run" || code=$?
[ "$code" -eq 0 ] && pass "Escape: exit code 0" || fail "Escape: exit code $code"

window=
"$exe" --study-frame 10 --answer 0 >/dev/null 2>&1 &
run=$!
await 10 memory || true
kill -TERM "$run"
code=0
wait "$run" || code=$?
[ "$code" -eq 130 ] && pass "a signal while paused: exit code 130" || fail "a signal while paused: exit code $code"

[ "$failures" -eq 0 ] && echo "all passed" || { echo "$failures failed"; exit 1; }
