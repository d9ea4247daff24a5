#!/usr/bin/env bash
# The running client's virtual audio device. The real client, in its own
# network namespace under Xvfb with a private PulseAudio, connects to a fake
# receiver in another. While it runs it has the "ZudaVorov" output and the
# "ZudaVorov_input" input, made anew over a device that an earlier run left; a
# cast that the receiver starts (direct-cast command 768) makes the output the
# default and carries what is played there to the receiver; its stop (769)
# gives the earlier default back; after SIGTERM neither device is left.
. "$(dirname "$0")/lib.sh"
start_netns_pair vmr-vasrv-$$ vmr-vacli-$$
start_xvfb
start_pulse
pactl load-module module-null-sink sink_name=Speakers >/dev/null
pactl set-default-sink Speakers
# What a run that ended without its quit road leaves behind.
STALE=$(pactl load-module module-null-sink sink_name=ZudaVorov)

CAST=$E2E_WORK/cast FAKELOG=$E2E_WORK/fake.log
mkdir -p "$CAST"
: > "$FAKELOG"
ip netns exec "$NS_SRV" python3 "$VEMORA_SOURCE_DIR/tests/Discovery/fake_receiver.py" --address "$NET.1" \
  --log "$FAKELOG" --silence "$E2E_WORK/silence" --cast "$CAST" &
E2E_PIDS+=($!)
listening() { ip netns exec "$NS_SRV" ss -ltn | grep -q ":$1 "; }
wait_for 10 listening 51060 || fail "the fake receiver is not listening"

# A later launch: the lone receiver is connected automatically.
CONF=$XDG_CONFIG_HOME/Vemora/Vemora.conf
mkdir -p "$(dirname "$CONF")"
printf '[General]\nVemoraMacClientName=E2E Mac\nVemoraClientFirstTimeInstall=notFirstTimeInstall\n' > "$CONF"
start_client

has() { pactl list short "$1" | cut -f2 | grep -qx "$2"; }
default_sink() { pactl info | sed -n 's/^Default Sink: //p'; }
default_is() { [ "$(default_sink)" = "$1" ]; }
stale_gone() { ! pactl list short modules | cut -f1 | grep -qx "$STALE"; }
wait_for 40 stale_gone || fail "the device left by an earlier run was kept: $(client_log | tail -5)"
wait_for 10 has sinks ZudaVorov || fail "no ZudaVorov output: $(client_log | tail -5)"
wait_for 10 has sources ZudaVorov_input || fail "no ZudaVorov_input input"
default_is Speakers || fail "default output changed before any cast: $(default_sink)"

# The receiver starts a cast.
wait_for 20 grep -q 'directcast connect' "$FAKELOG" || fail "no direct-cast connection: $(client_log | tail -5)"
touch "$CAST/start"
wait_for 15 grep -q 'rtsp OPTIONS' "$FAKELOG" || fail "no cast: $(tail -5 "$FAKELOG")"
wait_for 10 default_is ZudaVorov || fail "default output during the cast: $(default_sink)"
# An application's sound reaches the receiver.
if command -v pacat >/dev/null; then
  python3 -c "
import math, struct, sys
sys.stdout.buffer.write(b''.join(struct.pack('<ff', v, v) for v in (0.5 * math.sin(2 * math.pi * 1000 * i / 44100) for i in range(88200))))
" > "$E2E_WORK/tone.f32"
  pacat --playback --raw --format=float32le --rate=44100 --channels=2 "$E2E_WORK/tone.f32" &
  E2E_PIDS+=($!)
  wait_for 10 grep -q 'audio packets 100' "$FAKELOG" || fail "the cast's sound did not reach the receiver"
fi

# The receiver stops it: the earlier output comes back.
touch "$CAST/stop"
wait_for 10 grep -q 'rtsp TEARDOWN' "$FAKELOG" || fail "no TEARDOWN: $(tail -5 "$FAKELOG")"
wait_for 10 default_is Speakers || fail "default output after the cast: $(default_sink)"

# The quit road removes the device.
kill -TERM "$CLIENT"
rc=0; wait "$CLIENT" || rc=$?
[ $rc = 0 ] || fail "exit status $rc after SIGTERM"
for kind_name in "sinks ZudaVorov" "sources ZudaVorov_input" "sinks ZudaVorov_microphone"; do
  has $kind_name && fail "left after quit: $kind_name"
done
default_is Speakers || fail "default output after quit: $(default_sink)"
echo "PASS"
