#!/usr/bin/env bash
# The study window under Xvfb, steered with xdotool: it opens on its frame
# with the whole run's hash (its title names the frame, the hash and the
# view), a frame back and the next palette change land on the whole run's
# frames, a view key changes the view, a find (--study-find, and typed after
# "/") lands where the study trace says, forward and back, a frame past the
# end opens the last one, which holds, Escape ends it with exit code 0 and a
# signal while it waits on a frame with 130. On a 1366 x 768 screen the
# window fits whole, and a click on the timeline opens the frame under it.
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

Xvfb -displayfd 3 -screen 0 1366x768x24 -nolisten tcp 3>display 2>xvfb.log &
xvfb=$!
for _ in $(seq 100); do [ -s display ] && break; sleep 0.1; done
export DISPLAY=":$(cat display)"
export SDL_AUDIODRIVER=dummy
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

echo 1 | "$exe" --headless --study-trace study.jsonl >/dev/null
"$exe" --study --study-find nonsense 2>err.txt && fail "--study-find nonsense: exit code 0" || grep -q "a find needs" err.txt && pass "--study-find nonsense: refused, with why" || fail "--study-find nonsense: $(cat err.txt)"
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
xdotool key --window "$window" Left Left Left Left Left
expect_frame 1995 memory "five quick Lefts: five frames back, from the snapshots"
xdotool key --window "$window" Right Right Right Right
expect_frame 1999 memory "four Rights"
xdotool key --window "$window" 3
expect_frame 1999 palette "key 3: the palette"
next=$(awk -F'"dac":"' 'NR > 2000 { split($2, a, "\""); if (a[1] ~ /[^0]/) { sub(/^\{"frame":/, "", $1); sub(/,.*/, "", $1); print $1; exit } }' study.jsonl)
xdotool key --window "$window" p
expect_frame "$next" palette "the next palette change"
xdotool key --window "$window" 7
expect_frame "$next" scanned "key 7: the frame as the beam scanned it"
read -r width height < <(xdotool getwindowgeometry --shell "$window" | awk -F= '/^WIDTH/ { w = $2 } /^HEIGHT/ { h = $2 } END { print w, h }')
[ "$width" -le 1366 ] && [ "$height" -le 720 ] && pass "the window fits a 1366 x 768 screen: ${width} x ${height}" ||
  fail "the window is ${width} x ${height} on a 1366 x 768 screen"
xdotool key --window "$window" 8
expect_frame "$next" timeline "key 8: the timeline"
# The rotating zoomer's note (from frame 1847): its evidence is in the
# memory view 153 frames in.
xdotool key --window "$window" n
expect_frame 2000 memory "N: the view and frame that prove the chapter's note"
xdotool key --window "$window" 8
expect_frame 2000 timeline "key 8 again"
# At the layout's least size (1320 x 680) the timeline's plot runs from x 784
# for 528 dots across the whole show.
if [ "$width" -eq 1320 ] && [ "$height" -eq 680 ]; then
  frames=$(wc -l < study.jsonl)
  clicked=$((300 * frames / 528))
  xdotool mousemove --window "$window" 1084 100 click 1
  expect_frame "$clicked" timeline "a click on the timeline opens the frame under it"
  # A click on the picture takes its byte and colour into the history view.
  xdotool mousemove --window "$window" 300 300 click 1
  expect_frame "$clicked" history "a click on the picture: the history of its byte"
else
  fail "the window is not at the layout's least size: ${width} x ${height}"
fi
xdotool key --window "$window" Escape 2>/dev/null || true
code=0
wait "$run" || code=$?
[ "$code" -eq 0 ] && pass "Escape: exit code 0" || fail "Escape: exit code $code"

# The frames whose record says DAC entry 37 changed (byte 4, bit 5).
dac37() { awk -F'"dac":"' '{ n = index("0123456789abcdef", substr($2, 9, 1)) - 1; if (int(n / 2) % 2 == 1) { f = $1; sub(/^\{"frame":/, "", f); sub(/,.*/, "", f); print f } }' study.jsonl; }
dac37 > dac37.txt
first37=$(awk '$1 > 3000 { print; exit }' dac37.txt)
before5000=$(awk '$1 < 5000 { last = $1 } END { print last }' dac37.txt)
last=$(($(wc -l < study.jsonl) - 1))

window=
"$exe" --study --answer 1 --study-frame 3000 --study-find dac:37 >/dev/null 2>&1 &
run=$!
expect_frame "$first37" memory "--study-find dac:37: the first frame after 3000 whose record says entry 37 changed"
xdotool key --window "$window" f
second37=$(awk -v f="$first37" '$1 > f { print; exit }' dac37.txt)
expect_frame "$second37" memory "F: the find again"
xdotool key --window "$window" shift+f
expect_frame "$first37" memory "Shift+F: the find back"
xdotool key --window "$window" Escape 2>/dev/null || true
wait "$run" || true

window=
"$exe" --study-frame 5000 --answer 1 >/dev/null 2>&1 &
run=$!
expect_frame 5000 memory "opens on frame 5000"
xdotool key --window "$window" slash minus d a c shift+semicolon 3 7 Return
expect_frame "$before5000" memory "/-dac:37: the last frame before 5000 whose record says entry 37 changed"
xdotool key --window "$window" Escape 2>/dev/null || true
wait "$run" || true

window=
"$exe" --study-frame 99999 --answer 1 >/dev/null 2>&1 &
run=$!
expect_frame "$last" memory "a frame past the end opens the last frame"
xdotool key --window "$window" Right
sleep 1
expect_frame "$last" memory "Right at the last frame stays"
xdotool key --window "$window" Left
expect_frame $((last - 1)) memory "Left at the last frame goes back"
xdotool key --window "$window" space
expect_frame "$last" memory "playing stops at the last frame, the window open"
sleep 1
kill -0 "$run" 2>/dev/null && pass "the window stays open at the end" || fail "the window closed at the end"
xdotool key --window "$window" Escape 2>/dev/null || true
code=0
wait "$run" || code=$?
[ "$code" -eq 0 ] && pass "Escape at the end: exit code 0" || fail "Escape at the end: exit code $code"

window=
"$exe" --study-frame 10 --answer 0 >/dev/null 2>signal.err &
run=$!
await 10 memory || true
kill -TERM "$run" 2>/dev/null || echo "the study window of frame 10 ended before the signal"
code=0
wait "$run" || code=$?
[ "$code" -eq 130 ] && pass "a signal while paused: exit code 130" || fail "a signal while paused: exit code $code ($(tail -3 signal.err))"

[ "$failures" -eq 0 ] && echo "all passed" || { echo "$failures failed"; exit 1; }
