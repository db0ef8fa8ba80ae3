#!/usr/bin/env bash
# The window under Xvfb, steered with xdotool as a person would: its class,
# the quit key, the ten-second keys, Space's pause, the skip key and the
# keys-to-the-show mode, the on-screen display (on screen, never in the trace),
# H's study view of the frame on screen, a
# walk through every part with Alt+Right, and the start-up question typed
# into the window when standard input is /dev/null.
#
#   tests/window_xvfb.sh [build/brenthaly]
#
# Needs Xvfb, xdotool, xprop and ffmpeg (for the screenshot). Leaves the
# screenshot with the display up, the titles and the pace log of the walk
# in $KEEP (if set).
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

Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>display 2>xvfb.log &
xvfb=$!
for _ in $(seq 100); do [ -s display ] && break; sleep 0.1; done
export DISPLAY=":$(cat display)"
export SDL_AUDIODRIVER=dummy
# A home and settings of the test's own: the window keeps its settings there.
export HOME="$work/home" XDG_CONFIG_HOME="$work/config"
mkdir -p "$HOME"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

# The window of process $1, once it is mapped (up to 20 s, for a loaded machine).
window_of() {
  local win=""
  for _ in $(seq 200); do
    win=$(xdotool search --onlyvisible --pid "$1" 2>/dev/null | head -n 1) && [ -n "$win" ] && break
    sleep 0.1
  done
  [ -n "$win" ] || return 1
  xdotool windowfocus --sync "$win" 2>/dev/null || xdotool windowfocus "$win"
  echo "$win"
}

# Waits up to $2 seconds for process $1 and sets `code` to its exit code
# (124 if it had to be killed).
wait_for() {
  for _ in $(seq $(($2 * 10))); do
    kill -0 "$1" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$1" 2>/dev/null; then
    kill "$1"
    wait "$1" 2>/dev/null || true
    code=124
    return
  fi
  code=0
  wait "$1" || code=$?
}

# The screen as a PNG file, and how many of its pixels have colour $2 (hex RGB).
screenshot() {
  ffmpeg -loglevel error -y -f x11grab -video_size 1280x1024 -i "$DISPLAY" -frames:v 1 "$1"
}
count_colour() {
  ffmpeg -loglevel error -i "$1" -f rawvideo -pix_fmt rgb24 - | od -An -v -tx1 -w3 | tr -d ' ' | grep -c -i "^$2\$" || true
}

echo 0 >answer0
"$exe" --headless --trace whole.jsonl <answer0 >/dev/null
# The chapters' titles, one a line.
"$exe" --list-chapters | cut -d' ' -f2- >parts.txt

# --- The window's class and the quit key.
"$exe" <answer0 >/dev/null &
pid=$!
if win=$(window_of "$pid"); then
  xprop -id "$win" WM_CLASS | grep -q '"brenthaly"' && pass "window class brenthaly" ||
    fail "window class: $(xprop -id "$win" WM_CLASS)"
  sleep 1
  xdotool key ctrl+q
  wait_for "$pid" 3
  [ "$code" = 0 ] && pass "ctrl+q quits with exit code 0" || fail "ctrl+q: exit code $code"
else
  fail "no window for ctrl+q"
fi

# --- The ten-second keys seek, each press once; Ctrl+F9, which desktops
# take, is the show's key and quits nothing.
BRENTHALY_PACE_LOG="$work/steps.log" "$exe" <answer0 >/dev/null &
pid=$!
if win=$(window_of "$pid"); then
  # A step needs the show's length, known once the whole run's steps are.
  sleep 3
  for key in ctrl+Right ctrl+Right ctrl+Left; do
    xdotool key "$key"
    sleep 1.5
  done
  xdotool key ctrl+F9
  sleep 0.5
  kill -0 "$pid" 2>/dev/null && pass "ctrl+F9 does not quit" || fail "ctrl+F9 quit the window"
  xdotool key ctrl+q
  wait_for "$pid" 5
  seeks=$(grep -c '^seek' steps.log || true)
  [ "$seeks" = 3 ] && pass "ctrl+Right, ctrl+Right, ctrl+Left: 3 seeks" || fail "the ten-second keys: $seeks seeks, not 3"
else
  fail "no window for the ten-second keys"
fi

# --- No sound output on the host: the show plays silent, the same frames,
# with one line on standard error and the notice in the display.
SDL_AUDIODRIVER=no-such-driver "$exe" --frames 300 --trace nosound.jsonl <answer0 >/dev/null 2>nosound.err &
pid=$!
if win=$(window_of "$pid"); then
  bar=0
  for _ in $(seq 8); do
    sleep 0.5
    screenshot nosound.png
    bar=$(count_colour nosound.png 3c8ce6)
    [ "$bar" -gt 0 ] && break
  done
  wait_for "$pid" 60
  [ "$code" = 0 ] && pass "no sound output: exit code 0" || fail "no sound output: exit code $code"
  [ "$(grep -c 'no sound output: the show plays silent' nosound.err)" = 1 ] && [ "$(wc -l <nosound.err)" = 1 ] &&
    pass "no sound output: one line on standard error" || fail "no sound output: standard error was: $(cat nosound.err)"
  head -n "$(wc -l <nosound.jsonl)" whole.jsonl | cmp -s - nosound.jsonl && [ "$(grep -c '"frame"' nosound.jsonl)" = 300 ] &&
    pass "no sound output: the show's frames as headless" || fail "no sound output: the trace differs from the headless one"
  [ "$bar" -gt 0 ] && pass "no sound output: the notice is in the display" ||
    fail "no sound output: no display on screen"
else
  fail "no window without sound output"
fi

# --- A signal while the window is paused ends the run with 130. (SIGTERM:
# a background job of a script starts with SIGINT ignored, and the program
# keeps a signal ignored from the start so.)
"$exe" <answer0 >/dev/null 2>&1 &
pid=$!
if win=$(window_of "$pid"); then
  sleep 1
  xdotool key Pause
  sleep 0.5
  kill -TERM "$pid"
  wait_for "$pid" 3
  [ "$code" = 130 ] && pass "a signal while paused: exit code 130" || fail "a signal while paused: exit code $code"
else
  fail "no window for the pause"
fi

# --- A window started with SIGINT ignored (a launcher's background job)
# still ends on SIGINT, with 130.
sh -c 'trap "" INT; exec "$0" <"$1" >/dev/null 2>&1' "$exe" answer0 &
pid=$!
if win=$(window_of "$pid"); then
  sleep 1
  kill -INT "$pid"
  wait_for "$pid" 3
  [ "$code" = 130 ] && pass "SIGINT ignored from the start: exit code 130" || fail "SIGINT ignored from the start: exit code $code"
else
  fail "no window for the ignored SIGINT"
fi

# --- Space pauses and goes on, and nothing of the show is skipped: the
# trace is the headless one; the title says it is paused.
"$exe" --frames 400 --trace space.jsonl <answer0 >/dev/null &
pid=$!
if win=$(window_of "$pid"); then
  sleep 3
  xdotool key space
  sleep 1
  paused_title=$(xdotool getwindowname "$win")
  xdotool key space
  wait_for "$pid" 60
  [ "$code" = 0 ] || fail "Space: exit code $code"
  head -n "$(wc -l <space.jsonl)" whole.jsonl | cmp -s - space.jsonl && [ "$(grep -c '"frame"' space.jsonl)" = 400 ] &&
    pass "Space pauses and goes on, nothing skipped" || fail "Space: the trace differs from the headless one"
  case "$paused_title" in
    *"(paused"*) pass "the title says paused: $paused_title" ;;
    *) fail "the title while paused: \"$paused_title\"" ;;
  esac
else
  fail "no window for Space"
fi

# --- The show's own key test, on purpose: S presses a key on the show's
# keyboard, and after the two opening effects a key waiting skips the rest
# of the show (the window closes by itself, exit code 0); Ctrl+K hands
# every key to the show, so Space does the same; Ctrl+K again takes the
# keys back, and Space pauses.
for way in skip keys back; do
  # The keys mode is kept in the settings: each run starts without it.
  rm -f "$XDG_CONFIG_HOME/brenthaly/settings"
  "$exe" <answer0 >/dev/null &
  pid=$!
  if win=$(window_of "$pid"); then
    sleep 3
    case "$way" in
      skip) xdotool key s ;;
      keys) xdotool key ctrl+k; sleep 0.3; keys_title=$(xdotool getwindowname "$win"); xdotool key space ;;
      back) xdotool key ctrl+k; sleep 0.3; xdotool key ctrl+k; sleep 0.3; xdotool key space ;;
    esac
    wait_for "$pid" 25
    if [ "$way" = back ]; then
      [ "$code" = 124 ] && pass "Ctrl+K twice: Space is the player's again" || fail "Ctrl+K twice, Space: exit code $code"
    else
      [ "$code" = 0 ] && pass "$way: the show's key test skips the show as in 1995" ||
        fail "$way: exit code $code (124: the show went on)"
    fi
    [ "$way" = keys ] && case "$keys_title" in
      *"keys to the show"*) pass "the title says the keys go to the show" ;;
      *) fail "the title in the keys mode: \"$keys_title\"" ;;
    esac
  else
    fail "no window for $way"
  fi
done
rm -f "$XDG_CONFIG_HOME/brenthaly/settings"

# --- The display over the picture, never in the trace: Tab held for a run
# of 400 frames, against the same frames headless.
"$exe" --frames 600 --trace osd.jsonl <answer0 >/dev/null &
pid=$!
if win=$(window_of "$pid"); then
  xdotool keydown Tab
  # The display's first showing waits for the whole run's steps.
  bar=0
  marks=0
  for _ in $(seq 20); do
    sleep 1
    screenshot shot.png
    # The progress bar's colours are on screen.
    bar=$(count_colour shot.png 3c8ce6)
    marks=$(count_colour shot.png ffd200)
    [ "$bar" -gt 0 ] && [ "$marks" -gt 0 ] && break
  done
  xdotool keyup Tab
  wait_for "$pid" 60
  [ "$code" = 0 ] || fail "run with the display: exit code $code"
  head -n "$(wc -l <osd.jsonl)" whole.jsonl | cmp -s - osd.jsonl && pass "the display is not in the trace" ||
    fail "the trace with the display differs from the headless one"
  [ "$bar" -gt 0 ] && [ "$marks" -gt 0 ] && pass "the display's bar ($bar pixels) and marks ($marks) are on screen" ||
    fail "no progress bar in the screenshot ($bar, $marks pixels)"
else
  fail "no window for the display run"
fi

# --- Alt+Right through every chapter: the title names each chapter in turn,
# the show ends by itself after the last one.
BRENTHALY_PACE_LOG="$work/walk.log" "$exe" <answer0 >/dev/null &
pid=$!
if win=$(window_of "$pid"); then
  : >titles.txt
  # Each seek is done when the pace log has its line: then the title names
  # the part it landed on.
  seeks=0
  seek_done() {
    local done
    for _ in $(seq 300); do
      done=$(grep -c '^seek' walk.log 2>/dev/null || true)
      [ "${done:-0}" -ge "$seeks" ] && { sleep 0.3; return 0; }
      sleep 0.1
    done
    return 1
  }
  sleep 1
  xdotool key alt+Home
  seeks=1
  seek_done || fail "Alt+Home: no seek"
  : >children.txt
  for _ in $(seq "$(wc -l <parts.txt)"); do
    kill -0 "$pid" 2>/dev/null || break
    # The program starts no process of its own (only ffmpeg, for a video).
    cat /proc/"$pid"/task/*/children >>children.txt 2>/dev/null || true
    xdotool getwindowname "$win" >>titles.txt 2>/dev/null || break
    xdotool key alt+Right
    seeks=$((seeks + 1))
    # After the last part there is none to go to: no seek comes.
    [ "$(wc -l <titles.txt)" -lt "$(wc -l <parts.txt)" ] && { seek_done || break; }
  done
  wait_for "$pid" 30
  [ "$code" = 0 ] && pass "the walk ends with exit code 0" || fail "the walk: exit code $code"
  sed 's/^[^-]* - //; s/ (.*$//' titles.txt >walked.txt
  if cmp -s parts.txt walked.txt; then
    pass "Alt+Right walks through all $(wc -l <parts.txt) chapters"
  else
    fail "the titles do not follow the chapters:"
    diff parts.txt walked.txt | head -n 20
  fi
  [ -s children.txt ] && fail "the window run has child processes: $(tr '\n' ' ' <children.txt)" ||
    pass "the window run has no child process"
  # How long each seek took, from the key to the first frame shown after it.
  awk '/^seek/ { print $2 }' walk.log | sort -n >seeks.txt
  [ -s seeks.txt ] && echo "seeks: $(wc -l <seeks.txt), median $(sed -n "$(( ($(wc -l <seeks.txt) + 1) / 2 ))p" seeks.txt) ms, longest $(tail -n 1 seeks.txt) ms"
else
  fail "no window for the walk"
fi

# --- 75 presses of Alt+Right in a row, faster than the seeks land: none is
# lost, and the last chapter is where they stop.
"$exe" <answer0 >/dev/null &
pid=$!
if win=$(window_of "$pid"); then
  sleep 1
  xdotool key --delay 2 --repeat 75 alt+Right
  sleep 3
  title=$(xdotool getwindowname "$win")
  xdotool key ctrl+q
  wait_for "$pid" 5
  [ "$title" = "BrEnthaLy - $(tail -n 1 parts.txt)" ] && pass "75 presses of Alt+Right land on the last chapter" ||
    fail "75 presses of Alt+Right: the title is \"$title\""
else
  fail "no window for the presses in a row"
fi

# --- The frames' pace while the second pass makes its snapshots, and after.
BRENTHALY_PACE_LOG="$work/pace.log" "$exe" --until 12 <answer0 >/dev/null &
pid=$!
if win=$(window_of "$pid"); then
  wait_for "$pid" 30
  # Frame intervals on the wall clock: the longest, and how many are over
  # one and a half frame periods (a late frame), while the second pass ran
  # and over the same number of frames after it (from the third frame: the
  # first ones wait for the sound to start, with or without the pass).
  awk '/^second pass running/ { phase = 1; next } /^second pass done/ { phase = 2; n2 = 0; next }
       /^frame/ { w = $6; if (last != "" && $2 >= 3) { d = (w - last) * 1000; if (phase == 1) { n1++; if (d > m1) m1 = d; if (d > 21.4) l1++ }
                  else if (phase == 2 && n2 < n1 + 0) { n2++; if (d > m2) m2 = d; if (d > 21.4) l2++ } } last = w }
       END { printf "frame pace: with the second pass %d intervals, longest %.1f ms, %d late; after it %d, longest %.1f ms, %d late\n", n1, m1, l1 + 0, n2, m2, l2 + 0 }' pace.log
else
  fail "no window for the pace"
fi

# --- --keep-open: after the show's end the window stays, Alt+Left plays the
# last chapter again, Ctrl+Q closes it (exit code 0).
length=$(awk -F'[:,]' '/"frame"/ { t = $4 } END { print int(t) }' whole.jsonl)
"$exe" --keep-open --from $((length - 3)) <answer0 >/dev/null &
pid=$!
if win=$(window_of "$pid"); then
  sleep 5
  if kill -0 "$pid" 2>/dev/null; then
    xdotool key alt+Left
    sleep 1
    title=$(xdotool getwindowname "$win")
    xdotool key ctrl+q
    wait_for "$pid" 3
    [ "$code" = 0 ] && [ "$title" = "BrEnthaLy - $(tail -n 1 parts.txt)" ] &&
      pass "--keep-open holds the end, seeks back and closes with 0" ||
      fail "--keep-open: exit code $code, title after Alt+Left \"$title\""
  else
    wait_for "$pid" 1
    fail "--keep-open: the program ended with the show (exit code $code)"
  fi
else
  fail "no window for --keep-open"
fi

# --- The start-up question typed into the window (standard input /dev/null):
# answer 1 gives the opening pictures their 486 length.
if "$exe" --answer 1 --version >/dev/null 2>&1; then
  "$exe" --until CyclingStripes --trace typed.jsonl </dev/null >/dev/null &
  pid=$!
  if win=$(window_of "$pid"); then
    sleep 1
    xdotool type --delay 100 1
    xdotool key Return
    wait_for "$pid" 20
    frames=$(awk -F'"' '/"step"/ { on = ($4 == "OpeningPictures") } /"frame"/ && on { n++ } END { print n + 0 }' typed.jsonl)
    [ "$code" = 0 ] && [ "$frames" = 327 ] && pass "the typed answer 1 is taken" ||
      fail "typed answer: exit code $code, $frames frames of the opening pictures"
  else
    fail "no window for the typed answer"
  fi
else
  echo "skipped: the typed answer (this build has no --answer)"
fi

# --- Ctrl+S saves into ~/Pictures and says so; M and the volume keys are
# kept in the settings file for the next start; a damaged settings file is
# named in one line and the window plays on with the defaults.
mkdir -p "$HOME/Pictures"
"$exe" <answer0 >/dev/null 2>shot.err &
pid=$!
if win=$(window_of "$pid"); then
  sleep 2
  xdotool key ctrl+s
  strip=0
  for _ in $(seq 6); do
    sleep 0.4
    screenshot notice.png
    strip=$(count_colour notice.png 404040)
    [ "$strip" -gt 0 ] && break
  done
  xdotool key Down Down m
  sleep 0.3
  xdotool key ctrl+q
  wait_for "$pid" 5
  saved=$(ls "$HOME/Pictures" | grep -c '^brenthaly-.*\.png$' || true)
  [ "$code" = 0 ] && [ "$saved" = 1 ] && grep -q "saved as $HOME/Pictures/brenthaly-" shot.err &&
    pass "Ctrl+S saves into ~/Pictures" || fail "Ctrl+S: exit code $code, $saved pictures, standard error: $(cat shot.err)"
  # The notice is white text over the display's strip: the strip's empty
  # bar is there.
  [ "$strip" -gt 0 ] && pass "Ctrl+S: the notice is on screen" || fail "Ctrl+S: no notice on screen"
  grep -qx 'muted = yes' "$XDG_CONFIG_HOME/brenthaly/settings" && grep -qx 'volume = 80' "$XDG_CONFIG_HOME/brenthaly/settings" &&
    pass "the settings keep mute and volume" || fail "the settings file: $(cat "$XDG_CONFIG_HOME/brenthaly/settings" 2>&1)"
else
  fail "no window for Ctrl+S"
fi
printf 'volume = loud\n' >"$XDG_CONFIG_HOME/brenthaly/settings"
"$exe" --frames 60 <answer0 >/dev/null 2>damaged.err &
pid=$!
wait_for "$pid" 30
[ "$code" = 0 ] && [ "$(grep -c "settings file $XDG_CONFIG_HOME/brenthaly/settings is damaged" damaged.err)" = 1 ] &&
  grep -qx 'volume = 100' "$XDG_CONFIG_HOME/brenthaly/settings" &&
  pass "a damaged settings file: one line, the defaults, written whole again" ||
  fail "a damaged settings file: exit code $code, standard error: $(cat damaged.err)"
rm -f "$XDG_CONFIG_HOME/brenthaly/settings"

# --- The media key pauses without any bus; under a session bus of its own,
# the desktop's media controls (MPRIS) pause and go on, and say so.
"$exe" <answer0 >/dev/null 2>&1 &
pid=$!
if win=$(window_of "$pid"); then
  sleep 2
  xdotool key XF86AudioPlay
  sleep 0.5
  title=$(xdotool getwindowname "$win")
  xdotool key ctrl+q
  wait_for "$pid" 5
  case "$title" in
    *"(paused"*) pass "the media key pauses" ;;
    *) fail "the media key: the title is \"$title\"" ;;
  esac
else
  fail "no window for the media key"
fi
if command -v dbus-run-session >/dev/null && command -v dbus-send >/dev/null; then
  export exe
  export -f window_of
  dbus-run-session -- bash -c '
    "$exe" <answer0 >/dev/null 2>&1 &
    pid=$!
    win=$(window_of "$pid") || { echo "no window"; exit 1; }
    sleep 2
    mpris() { dbus-send --session --print-reply --dest=org.mpris.MediaPlayer2.brenthaly /org/mpris/MediaPlayer2 "$@"; }
    status() { mpris org.freedesktop.DBus.Properties.Get string:org.mpris.MediaPlayer2.Player string:PlaybackStatus |
      sed -n "s/.*string \"\(.*\)\"/\1/p"; }
    before=$(status)
    mpris org.mpris.MediaPlayer2.Player.PlayPause >/dev/null
    sleep 0.5
    paused=$(status)
    title=$(xdotool getwindowname "$win")
    mpris org.mpris.MediaPlayer2.Player.PlayPause >/dev/null
    sleep 0.5
    after=$(status)
    identity=$(mpris org.freedesktop.DBus.Properties.Get string:org.mpris.MediaPlayer2 string:Identity | sed -n "s/.*string \"\(.*\)\"/\1/p")
    mpris org.mpris.MediaPlayer2.Quit >/dev/null
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$pid" 2>/dev/null && { kill "$pid"; echo "Quit did not quit"; }
    code=0; wait "$pid" || code=$?
    echo "$before/$paused/$after/$identity/$code/$title"
  ' >mpris.txt 2>&1 || true
  case "$(tail -n 1 mpris.txt)" in
    "Playing/Paused/Playing/BrEnthaLy/0/"*"(paused"*) pass "MPRIS PlayPause pauses and goes on, Quit quits" ;;
    *) fail "MPRIS: $(cat mpris.txt)" ;;
  esac
else
  echo "skipped: MPRIS (no dbus-run-session)"
fi

# --- A typo at the question: the window shows the show's own words with
# the ways on. Escape quits with the show's exit code (106); Enter asks
# again, and the answer typed then plays the show.
for way in quit again; do
  "$exe" --until CyclingStripes --trace typo-$way.jsonl </dev/null >/dev/null 2>typo-$way.err &
  pid=$!
  if win=$(window_of "$pid"); then
    sleep 1
    xdotool type --delay 100 y
    xdotool key Return
    sleep 1.5
    title=$(xdotool getwindowname "$win")
    kill -0 "$pid" 2>/dev/null && pass "typo ($way): the window stays, titled \"$title\"" ||
      fail "typo ($way): the window closed"
    [ "$way" = quit ] && screenshot error.png
    if [ "$way" = quit ]; then
      xdotool key Escape
      wait_for "$pid" 5
      [ "$code" = 106 ] && grep -q 'Runtime error 106' typo-quit.err && pass "typo, Escape: exit code 106, the message" ||
        fail "typo, Escape: exit code $code, standard error: $(cat typo-quit.err)"
    else
      xdotool key Return
      sleep 1
      xdotool type --delay 100 1
      xdotool key Return
      wait_for "$pid" 20
      frames=$(awk -F'"' '/"step"/ { on = ($4 == "OpeningPictures") } /"frame"/ && on { n++ } END { print n + 0 }' typo-again.jsonl)
      [ "$code" = 0 ] && [ "$frames" = 327 ] && [ ! -s typo-again.err ] &&
        pass "typo, Enter, 1: the show asks again and plays answer 1" ||
        fail "typo, Enter, 1: exit code $code, $frames frames of the opening pictures, standard error: $(cat typo-again.err)"
    fi
  else
    fail "no window for the typo ($way)"
  fi
done

# --- "How is this done?": H opens the study view at the frame on screen,
# a window of its own, and the show pauses meanwhile. The answer is typed
# in the window a few seconds after the question, so that the window's
# frames come later than a run with the answer given at once: the study
# view's frame is the one on screen all the same (its hash is the whole
# run's for that frame). Closing the study view is reaped and said; the
# window goes on with Space.
BRENTHALY_PACE_LOG="$work/study-pace.log" "$exe" </dev/null >/dev/null 2>study.err &
pid=$!
if win=$(window_of "$pid"); then
  sleep 3
  xdotool type --delay 100 0
  xdotool key Return
  sleep 4
  xdotool key h
  study_win=
  for _ in $(seq 200); do
    study_win=$(xdotool search --onlyvisible --name '^brenthaly study: frame' 2>/dev/null | head -n 1) && [ -n "$study_win" ] && break
    sleep 0.1
  done
  player_title=$(xdotool getwindowname "$win")
  if [ -n "$study_win" ]; then
    study_title=$(xdotool getwindowname "$study_win")
    n=$(echo "$study_title" | awk '{ print $4 }')
    hash=$(echo "$study_title" | awk '{ print $6 }')
    whole_hash=$(grep "^{\"frame\":$n," whole.jsonl | sed 's/.*"hash":"\([0-9a-f]*\)".*/\1/')
    # The window's own number for the frame on screen: later by the time
    # the answer took (about three seconds of the question's 70 Hz, less
    # on a loaded machine, whose window starts late).
    own=$(awk '/^frame/ { n = $2 } /^study view of frame/ { print n; exit }' study-pace.log)
    [ -n "$n" ] && [ "$n" -gt 100 ] && [ "$hash" = "$whole_hash" ] && [ "${own:-0}" -ge "$n" ] &&
      pass "H: the study view opens at the frame on screen ($study_title; the window's frame $own)" ||
      fail "H: the study view's \"$study_title\" is not the whole run's frame $n ($whole_hash; the window's $own)"
    case "$player_title" in
      *"(paused"*) pass "H: the show pauses meanwhile" ;;
      *) fail "H: the title while studying: \"$player_title\"" ;;
    esac
    xdotool windowfocus --sync "$study_win" 2>/dev/null || xdotool windowfocus "$study_win"
    xdotool key ctrl+q
    sleep 1
    xdotool search --onlyvisible --name '^brenthaly study: frame' >/dev/null 2>&1 && fail "H: the study view did not close"
    xdotool windowfocus --sync "$win" 2>/dev/null || xdotool windowfocus "$win"
    xdotool key space
    sleep 1
    case "$(xdotool getwindowname "$win")" in
      *"(paused"*) fail "H: Space after the study view: still paused" ;;
      *) pass "H: the study view closed, Space goes on" ;;
    esac
  else
    fail "H: no study view opened (window title \"$player_title\", standard error: $(cat study.err))"
  fi
  xdotool key ctrl+q
  wait_for "$pid" 5
  [ "$code" = 0 ] || fail "H: exit code $code"
else
  fail "no window for H"
fi

if [ -n "${KEEP:-}" ]; then
  mkdir -p "$KEEP"
  cp -f shot.png error.png card.png walk.log titles.txt seeks.txt "$KEEP"/ 2>/dev/null || true
fi
[ "$failures" = 0 ] && echo "window tests passed" || { echo "$failures window tests failed"; exit 1; }
