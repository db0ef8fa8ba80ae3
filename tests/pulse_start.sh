#!/usr/bin/env bash
# The window's first seconds of sound through PulseAudio: a private
# pulseaudio with a null sink, the window under Xvfb, and its pace log.
# Checks that no block of music is left out and that, from a second after
# the sound device starts, the sound heard is within 20 ms of the picture
# on screen (for 99 % of the frames: one swapped late on a busy machine
# is let through, and the worst is printed): heard = the virtual time up to which sound was queued, less
# what SDL's queue still holds, less PulseAudio's own latency for the
# stream (its buffer and the sink's, as pactl reports them). SDL's queue
# is taken a device block (1024 frames, 23 ms) at a time, so the measure
# itself steps by a block: half of it is allowed on top of the 20 ms.
# With HOGS=N, N busy loops run beside the window (a loaded machine), and
# the holes in what the null sink played are counted and printed. With
# SEEKS=N, N presses of Right (5 s forward), two seconds apart from the
# sixth second, seek while it plays: no hole may be longer than one device
# block (23 ms), and the longest is printed. The stream is checked to be
# named after the show, and to be gone while the show is paused (Space at
# the fourth second, and again a second later).
#
#   tests/pulse_start.sh [build/brenthaly] [frames]
#
# Needs Xvfb, pulseaudio, pactl and xdotool. Prints its figures.
set -euo pipefail
exe=$(realpath "${1:-build/brenthaly}")
frames=${2:-1500}
work=$(mktemp -d)
xvfb=
pulse=
cleanup() {
  # Each ended and waited for before its files go.
  [ -n "$pulse" ] && { kill "$pulse" 2>/dev/null; wait "$pulse" 2>/dev/null; } || true
  [ -n "$xvfb" ] && { kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; } || true
  [ -n "${KEEP:-}" ] && cp "$work/pace.log" "$KEEP" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"

Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>display 2>xvfb.log &
xvfb=$!
mkdir -p pulse
HOME="$work/pulse" XDG_RUNTIME_DIR="$work/pulse" pulseaudio -n --daemonize=no --exit-idle-time=-1 \
  --log-target=file:"$work/pulse.log" \
  -L "module-native-protocol-unix socket=$work/pulse/native auth-anonymous=1" \
  -L "module-null-sink sink_name=null" >pulse.out 2>&1 &
pulse=$!
export PULSE_SERVER="unix:$work/pulse/native" SDL_AUDIODRIVER=pulseaudio
for _ in $(seq 100); do [ -s display ] && pactl info >/dev/null 2>&1 && break; sleep 0.1; done
export DISPLAY=":$(cat display)"

# What the null sink plays, for its holes.
parec --device=null.monitor --format=s16le --rate=44100 --channels=2 --latency-msec=20 >played.raw 2>parec.err &
rec=$!
hogs=()
for _ in $(seq "${HOGS:-0}"); do (while :; do :; done) & hogs+=($!); done
echo 0 | XDG_CONFIG_HOME="$work/config" BRENTHALY_PACE_LOG="$work/pace.log" "$exe" --frames "$frames" >/dev/null 2>run.err &
pid=$!
# The keys: a pause at 4 s, and the seeks.
(
  win=
  for _ in $(seq 200); do
    win=$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | head -n 1) && [ -n "$win" ] && break
    sleep 0.1
  done
  [ -n "$win" ] || exit 0
  sleep 4
  xdotool windowfocus --sync "$win" 2>/dev/null || xdotool windowfocus "$win" 2>/dev/null || true
  xdotool key --window "$win" space
  sleep 0.5
  pactl list sink-inputs 2>/dev/null | grep -c 'Sink Input #' >paused-streams.txt || true
  sleep 0.5
  xdotool key --window "$win" space
  for _ in $(seq "${SEEKS:-0}"); do
    sleep 2
    xdotool key --window "$win" Right
  done
) &
keys=$!
# PulseAudio's latency for the stream, and its name, sampled while it plays.
: >latency.txt
: >names.txt
while kill -0 "$pid" 2>/dev/null; do
  pactl list sink-inputs 2>/dev/null >inputs.txt || true
  awk '/Buffer Latency/ { b = $3 } /Sink Latency/ { print b + $3 }' inputs.txt >>latency.txt
  grep -E '^[[:space:]]*(media|application)\.name = ' inputs.txt >>names.txt || true
  sleep 0.5
done
wait "$keys" 2>/dev/null || true
code=0
wait "$pid" || code=$?
for hog in "${hogs[@]}"; do kill "$hog"; wait "$hog" 2>/dev/null || true; done
sleep 0.3
kill "$rec" 2>/dev/null || true
wait "$rec" 2>/dev/null || true
# Holes: runs of 2 ms or more of exact silence between the first and the
# last sound played.
# (The pause's silence is no hole: the stream is closed then, and the sink
# plays silence for as long as the pause, over 900 ms; holes are of less.)
od -An -v -td2 -w4 played.raw | awk -v block_ms=$((1024 * 1000 / 44100)) '
  { silent = ($1 == 0 && $2 == 0) }
  !silent {
    if (started && run >= 88 && run < 44.1 * 500) { holes++; list = list sprintf(" %.1f", run / 44.1); if (run > longest) longest = run }
    started = 1; run = 0; next
  }
  started { run++ }
  END {
    printf "pulse: %d holes of 2 ms or more in what was played%s\n", holes, holes ? " (ms:" list ")" : ""
    printf "pulse: the longest hole %.1f ms (a device block is %d ms)\n", longest / 44.1, block_ms
    exit longest / 44.1 > block_ms + 1
  }' || { echo "FAIL: a hole longer than a device block"; exit 1; }

[ "$code" = 0 ] || { echo "FAIL: the window run ended with $code: $(cat run.err)"; exit 1; }
[ -s latency.txt ] || { echo "FAIL: pactl saw no stream"; exit 1; }
grep -q 'media.name = "BrEnthaLy"' names.txt && grep -q 'application.name = "BrEnthaLy"' names.txt &&
  echo "pulse: the stream is named after the show" ||
  { echo "FAIL: the stream's names: $(sort -u names.txt | tr '\n' ' ')"; exit 1; }
[ "$(cat paused-streams.txt 2>/dev/null)" = 0 ] && echo "pulse: no stream while the show is paused" ||
  { echo "FAIL: $(cat paused-streams.txt 2>/dev/null || echo no count of) streams while the show is paused"; exit 1; }
latency=$(sort -n latency.txt | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] / 1e6 }')

awk -v latency="$latency" -v rate=44100 -v block=$((1024 * 1000 / 44100)) '
  /left out/ { dropped++ }
  /ran dry/ { dry++ }
  /^sound device playing after/ { started = $5; playing = 1; next }
  /^frame/ {
    if (!playing) next
    if (first == "") first = $6
    if ($6 - first < 1.0) next
    heard = $(NF - 2) - $NF / rate - latency
    offset = (heard - $4) * 1000
    if (n == 0 || offset > worst_ahead) worst_ahead = offset
    if (n == 0 || offset < worst_behind) worst_behind = offset
    sum += offset
    n++
    if (offset > 20 + block / 2 || offset < -20 - block / 2) off++
  }
  END {
    printf "pulse: the device played after %s ms; %d blocks left out, %d times run dry\n", started, dropped, dry
    printf "pulse: PulseAudio latency %.1f ms; %d frames after the first second: sound minus picture %.1f ms on average, from %.1f to %.1f ms\n",
      latency * 1000, n, n ? sum / n : 0, worst_behind, worst_ahead
    # A frame swapped late on a busy machine is one frame off, not a drift:
    # 99 % of the frames are held to 20 ms.
    printf "pulse: %d of those frames more than %.0f ms off\n", off, 20 + block / 2
    bad = !playing || n == 0 || dropped > 0 || off > n / 100
    if (bad) print "FAIL: blocks left out, or the sound more than 20 ms from the picture"
    exit bad
  }' pace.log
