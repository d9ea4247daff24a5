#!/usr/bin/env bash
# The receiver's screen in a window of the real client. The client, in its own
# network namespace under Xvfb with a window manager, connects to a fake
# receiver (host preview version 2) in another. The preview button sends
# "TVMirrorStart" on the window's own connection; the receiver streams its
# screen (one colour) to the client's mirror receiver; the window shows that
# colour, and a click in it reaches the receiver as a touch press and release.
# Closing the window sends "TVMirrorStop". Opened again with no stream, the
# window asks at about 0, 4 and 8 s and is gone at about 12 s.
. "$(dirname "$0")/lib.sh"
command -v xdotool >/dev/null && command -v openbox >/dev/null && command -v import >/dev/null &&
  command -v ffmpeg >/dev/null || { echo "SKIP: xdotool, openbox, imagemagick or ffmpeg missing"; exit 77; }
start_netns_pair w3pv-srv-$$ w3pv-cli-$$
start_xvfb
openbox --sm-disable >"$E2E_WORK/openbox.log" 2>&1 &
E2E_PIDS+=($!)

# The receiver's screen: one colour, 640 x 360, a key frame and 24 others.
COLOUR=3080e0
ffmpeg -loglevel error -f lavfi -i "color=c=0x$COLOUR:s=640x360:r=25" -frames:v 25 -c:v libx264 -profile:v baseline \
  -pix_fmt yuv420p -g 25 -bf 0 -threads 1 -f h264 "$E2E_WORK/screen.h264" || fail "ffmpeg made no stream"

PREVIEW=$E2E_WORK/preview CAST=$E2E_WORK/cast FAKELOG=$E2E_WORK/fake.log
mkdir -p "$PREVIEW" "$CAST"
: > "$FAKELOG"
# Feature word: host preview version 2 (bit 21), no master control.
ip netns exec "$NS_SRV" python3 "$VEMORA_SOURCE_DIR/tests/Discovery/fake_receiver.py" --address "$NET.1" \
  --log "$FAKELOG" --silence "$E2E_WORK/silence" --cast "$CAST" --feature 200100 \
  --preview "$PREVIEW" --stream "$E2E_WORK/screen.h264" &
E2E_PIDS+=($!)
listening() { ip netns exec "$NS_SRV" ss -ltn | grep -q ":$1 "; }
wait_for 10 listening 8121 || fail "the fake receiver is not listening"

# A later launch: the lone receiver is connected automatically.
CONF=$XDG_CONFIG_HOME/Vemora/Vemora.conf
mkdir -p "$(dirname "$CONF")"
printf '[General]\nVemoraMacClientName=E2E Mac\nVemoraClientFirstTimeInstall=notFirstTimeInstall\n' > "$CONF"
start_client
wait_for 30 grep -q 'directcast connect' "$FAKELOG" || fail "the client did not connect: $(client_log | tail -5)"

window_of() { xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1; }
MAIN=$(window_of '^Vemora$')
[ -n "$MAIN" ] || fail "no main window"
# Clicks the connected view's preview button (its place in the view).
open_preview() {
  xdotool windowactivate --sync "$MAIN" 2>/dev/null || true
  xdotool mousemove --window "$MAIN" 316 414 click 1
}
count() { grep -c "$1" "$FAKELOG" || true; }
preview_shown() { [ -n "$(window_of '^Receiver Screen$')" ]; }
preview_gone() { ! preview_shown; }
asked_again() { [ "$(count 'preview TVMirrorStart')" -gt "$STARTS" ]; }

[ -z "${VEMORA_E2E_SHOTS:-}" ] || { sleep 1; import -window root "$VEMORA_E2E_SHOTS/connected_view.png"; xdotool getwindowgeometry "$MAIN" > "$VEMORA_E2E_SHOTS/main_geometry.txt"; }
open_preview
wait_for 10 grep -q 'preview TVMirrorStart 0' "$FAKELOG" || fail "no TVMirrorStart: $(client_log | tail -5)"
wait_for 10 grep -q 'stream started' "$FAKELOG" || fail "no stream: $(tail -5 "$FAKELOG")"
wait_for 10 preview_shown || fail "no preview window"
PREVIEW_WIN=$(window_of '^Receiver Screen$')

# The picture: the receiver's colour in the middle of the window.
eval "$(xdotool getwindowgeometry --shell "$PREVIEW_WIN")"
CX=$((X + WIDTH / 2)) CY=$((Y + HEIGHT / 2 + 20))
pixel() { import -window root -crop "1x1+$CX+$CY" -depth 8 txt:- | sed -n 's/.*#\([0-9A-Fa-f]\{6\}\).*/\1/p'; }
near() { # every channel of $1 within 24 of $2's
  local a=$1 b=$2 i
  for i in 0 2 4; do
    local d=$(( 16#${a:$i:2} - 16#${b:$i:2} ))
    [ ${d#-} -le 24 ] || return 1
  done
}
shows_colour() { near "$(pixel)" "$COLOUR"; }
wait_for 15 shows_colour || fail "the window shows #$(pixel), not #$COLOUR"
# For a person to look at: VEMORA_E2E_SHOTS names a folder to keep it in.
[ -z "${VEMORA_E2E_SHOTS:-}" ] || import -window root "$VEMORA_E2E_SHOTS/host_preview.png"

# A click on the picture: a touch press and release at one point of the
# receiver's 1280 x 720 screen. Pointer commands wait until the first
# picture was found (the watchdog's first look, at 4 s).
touched() { grep -q 'preview MIRRORTOUCHEVENT 1 {' "$FAKELOG"; }
end=$((SECONDS + 15))
until touched; do
  [ $SECONDS -lt $end ] || fail "no touch reached the receiver: $(tail -5 "$FAKELOG")"
  xdotool mousemove "$CX" "$CY" click 1
  sleep 1
done
PRESS=$(grep -o 'preview MIRRORTOUCHEVENT 0 {[0-9]*,[0-9]*}' "$FAKELOG" | tail -1)
RELEASE=$(grep -o 'preview MIRRORTOUCHEVENT 1 {[0-9]*,[0-9]*}' "$FAKELOG" | tail -1)
[ "${PRESS##* }" = "${RELEASE##* }" ] || fail "press $PRESS and release $RELEASE differ"
POINT=${RELEASE##* }; POINT=${POINT#\{}; POINT=${POINT%\}}
PX=${POINT%,*} PY=${POINT#*,}
[ "$PX" -gt 540 ] && [ "$PX" -lt 740 ] && [ "$PY" -gt 260 ] && [ "$PY" -lt 460 ] ||
  fail "the middle of the window became {$POINT}"

# The stream stops; the user closes the window: the receiver is told.
touch "$PREVIEW/stop"
wait_for 5 grep -q 'stream stopped' "$FAKELOG" || fail "the fake receiver did not stop"
xdotool windowactivate --sync "$PREVIEW_WIN" key --clearmodifiers alt+F4
wait_for 10 grep -q 'preview TVMirrorStop 0' "$FAKELOG" || fail "no TVMirrorStop: $(tail -5 "$FAKELOG")"
wait_for 5 preview_gone || fail "the window stayed after its close"

# Opened again with no stream: "TVMirrorStart" at about 0, 4 and 8 s, the
# window gone at about 12 s.
touch "$PREVIEW/nostream"
STARTS=$(count 'preview TVMirrorStart')
open_preview
wait_for 10 asked_again || fail "no second TVMirrorStart"
T0=$SECONDS
wait_for 10 preview_shown || fail "no second preview window"
[ -z "${VEMORA_E2E_SHOTS:-}" ] || { sleep 1; import -window root "$VEMORA_E2E_SHOTS/host_preview_loading.png"; }
wait_for 20 preview_gone || fail "the window without a stream stayed"
GONE=$((SECONDS - T0))
SENT=$(( $(count 'preview TVMirrorStart') - STARTS ))
[ "$SENT" = 3 ] || fail "$SENT TVMirrorStart without a stream, not 3"
[ $GONE -ge 10 ] && [ $GONE -le 15 ] || fail "the window went after ${GONE} s, not about 12"
# The asks were about 4 s apart (the log's monotonic seconds).
grep 'preview TVMirrorStart' "$FAKELOG" | tail -3 | awk '{print $1}' | python3 -c "
import sys
t = [float(l) for l in sys.stdin]
gaps = [b - a for a, b in zip(t, t[1:])]
sys.exit(0 if all(3.0 < g < 5.5 for g in gaps) else 'gaps %s' % gaps)" || fail "TVMirrorStart not about 4 s apart"

kill -TERM "$CLIENT"
rc=0; wait "$CLIENT" || rc=$?
[ $rc = 0 ] || fail "exit status $rc after SIGTERM"
echo "PASS"
