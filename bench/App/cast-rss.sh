#!/usr/bin/env bash
# Memory of the real client while it casts. The client, in its own network
# namespace under a 1920x1080 Xvfb with a private PulseAudio, connects to the
# tests' fake receiver in another namespace, which then starts a cast (the
# direct-cast command 768). While a page scrolls at 60 Hz on the screen and a
# tone plays into the client's virtual audio output, the client's VmRSS is
# read from /proc every half second. For every run:
#   - RSS when connected, before the cast;
#   - median and peak RSS while casting (after a warm-up), VmHWM at the end;
#   - Pss while casting (shared libraries counted by their share);
#   - the client's CPU while casting, and the video bytes the receiver got.
# Prints median, minimum and maximum of every figure and every value.
# With CAST_RSS_SMAPS=<file>, the client's /proc smaps of the last run's cast
# is copied there, to see which mappings hold the memory. Needs root (network
# namespaces).
# Usage: bench/App/cast-rss.sh <vemora> <bench_screen_animator> [runs=3] [seconds=30]
VEMORA_BIN=$(readlink -f "${1:?path to the vemora binary}")
ANIMATOR=$(readlink -f "${2:?path to bench_screen_animator}")
RUNS=${3:-3}
SECONDS_CASTING=${4:-30}
WARMUP=5
export VEMORA_BIN
VEMORA_SOURCE_DIR=$(cd "$(dirname "$0")/../.." && pwd)
. "$VEMORA_SOURCE_DIR/tests/e2e/lib.sh"

start_netns_pair vmr-rsssrv-$$ vmr-rsscli-$$
start_xvfb 1920x1080
start_pulse
pactl load-module module-null-sink sink_name=Speakers >/dev/null
pactl set-default-sink Speakers
TCK=$(getconf CLK_TCK)
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
rss_of() { awk '/^VmRSS/{printf "%.1f", $2 / 1024}' "/proc/$1/status"; }

# A scrolling page, as reading a long document does.
"$ANIMATOR" "$DISPLAY" 60 changing &
E2E_PIDS+=($!)

connected=(); casting=(); peak=(); hwm=(); pss=(); cpu=(); load=()
for run in $(seq 1 "$RUNS"); do
  CAST=$E2E_WORK/cast$run FAKELOG=$E2E_WORK/fake$run.log
  mkdir -p "$CAST"; : > "$FAKELOG"
  ip netns exec "$NS_SRV" python3 "$VEMORA_SOURCE_DIR/tests/Discovery/fake_receiver.py" --address "$NET.1" \
    --log "$FAKELOG" --silence "$E2E_WORK/silence" --cast "$CAST" &
  FAKE=$!
  E2E_PIDS+=($FAKE)
  listening() { ip netns exec "$NS_SRV" ss -ltn | grep -q ":$1 "; }
  wait_for 10 listening 51060 || fail "the fake receiver is not listening"
  # A later launch: the lone receiver is connected automatically.
  rm -rf "$XDG_CONFIG_HOME/Vemora" "$XDG_CACHE_HOME"/com.vemora.VemoraPub
  mkdir -p "$XDG_CONFIG_HOME/Vemora"
  printf '[General]\nVemoraMacClientName=Bench\nVemoraClientFirstTimeInstall=notFirstTimeInstall\n' \
    > "$XDG_CONFIG_HOME/Vemora/Vemora.conf"
  start_client
  wait_for 20 grep -q 'directcast connect' "$FAKELOG" || fail "no direct-cast connection: $(client_log | tail -5)"
  has_sink() { pactl list short sinks | cut -f2 | grep -qx ZudaVorov; }
  wait_for 10 has_sink || fail "no ZudaVorov output: $(client_log | tail -5)"
  # A tone that lasts as long as the run, into the client's virtual output.
  python3 -c "
import math, struct, sys
block = b''.join(struct.pack('<ff', v, v) for v in (0.3 * math.sin(2 * math.pi * 440 * i / 44100) for i in range(44100)))
while True:
    sys.stdout.buffer.write(block)
" 2>/dev/null | pacat --playback --raw --format=float32le --rate=44100 --channels=2 --device=ZudaVorov 2>/dev/null &
  TONE=$!
  E2E_PIDS+=($TONE)
  sleep 2
  connected+=("$(rss_of "$CLIENT")")
  load+=("$(cut -d' ' -f1 /proc/loadavg)")
  touch "$CAST/start"
  wait_for 15 grep -q 'rtsp OPTIONS' "$FAKELOG" || fail "no cast: $(tail -5 "$FAKELOG")"
  wait_for 15 grep -q 'video bytes' "$FAKELOG" || fail "no video reached the receiver: $(client_log | tail -5)"
  sleep "$WARMUP"
  c0=$(cpu_ticks "$CLIENT")
  samples=()
  for _ in $(seq 1 $((SECONDS_CASTING * 2))); do
    samples+=("$(rss_of "$CLIENT")")
    sleep 0.5
  done
  c1=$(cpu_ticks "$CLIENT")
  pss+=("$(awk '/^Pss:/{printf "%.1f", $2 / 1024}' "/proc/$CLIENT/smaps_rollup")")
  [ -z "${CAST_RSS_SMAPS:-}" ] || cp "/proc/$CLIENT/smaps" "$CAST_RSS_SMAPS"
  hwm+=("$(awk '/^VmHWM/{printf "%.1f", $2 / 1024}' "/proc/$CLIENT/status")")
  casting+=("$(printf '%s\n' "${samples[@]}" | sort -g | awk '{a[NR]=$1} END{print a[int((NR+1)/2)]}')")
  peak+=("$(printf '%s\n' "${samples[@]}" | sort -g | tail -1)")
  cpu+=("$(awk -v d=$((c1 - c0)) -v t="$TCK" -v s="$SECONDS_CASTING" 'BEGIN{printf "%.1f", 100 * d / t / s}')")
  echo "run $run: the receiver got $(grep 'video bytes' "$FAKELOG" | tail -1 | awk '{print $NF}') bytes of video"
  stop_client
  kill "$TONE" 2>/dev/null || true
  kill "$FAKE"; wait "$FAKE" 2>/dev/null || true
done

stats() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END{printf "median %s (min %s, max %s)", a[int((NR+1)/2)], a[1], a[NR]}'; }
report() { local name=$1 unit=$2; shift 2; [ $# -gt 0 ] || return 0; printf '%-44s %s %s   all: %s\n' "$name" "$(stats "$@")" "$unit" "$*"; }
echo "vemora: $VEMORA_BIN; $RUNS runs of ${SECONDS_CASTING} s casting a 1920x1080 scrolling page with sound"
report "machine load (1 min average) at each run" "" "${load[@]}"
report "RSS connected, before the cast" MB "${connected[@]}"
report "RSS while casting (median of the run)" MB "${casting[@]}"
report "RSS while casting (peak of the run)" MB "${peak[@]}"
report "VmHWM at the end of the cast" MB "${hwm[@]}"
report "Pss while casting" MB "${pss[@]}"
report "client CPU while casting" "% of a core" "${cpu[@]}"
