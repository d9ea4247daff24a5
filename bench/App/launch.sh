#!/usr/bin/env bash
# Launch to main window shown, and resident memory when idle, of the real
# client under Xvfb with throw-away folders. Prints the median of N runs.
# Usage: bench/App/launch.sh <path to vemora> [runs]
set -euo pipefail
BIN=${1:?path to the vemora binary}
RUNS=${2:-7}
WORK=$(mktemp -d)
trap 'kill $XPID 2>/dev/null; rm -rf "$WORK"' EXIT
exec 3>"$WORK/display"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 2>/dev/null & XPID=$!
exec 3>&-
until [ -s "$WORK/display" ]; do sleep 0.05; done
export DISPLAY=:$(cat "$WORK/display") QT_QPA_PLATFORM=xcb
# A session bus, as every desktop has (without one, Qt's tray icon makes
# libdbus start a bus by X11 autolaunch, which no desktop user pays for).
if [ -z "${VEMORA_BENCH_IN_BUS:-}" ] && command -v dbus-run-session >/dev/null; then
  VEMORA_BENCH_IN_BUS=1 exec dbus-run-session -- "$0" "$@"
fi

launch_ms=(); rss_kb=(); inproc=()
for i in $(seq "$RUNS"); do
  R=$WORK/run$i; mkdir -p "$R"/{home,config,cache,data}; mkdir -m 700 "$R/runtime"
  # A non-first launch: the client name is already stored.
  mkdir -p "$R/config/Vemora"; printf '[General]\nVemoraMacClientName=Bench\n' > "$R/config/Vemora/Vemora.conf"
  start=$(date +%s%N)
  HOME=$R/home XDG_CONFIG_HOME=$R/config XDG_CACHE_HOME=$R/cache XDG_DATA_HOME=$R/data XDG_RUNTIME_DIR=$R/runtime \
    "$BIN" >/dev/null 2>&1 & PID=$!
  until xdotool search --onlyvisible --name '^Vemora$' >/dev/null 2>&1; do sleep 0.005; done
  end=$(date +%s%N)
  launch_ms+=($(( (end - start) / 1000000 )))
  inproc+=("$(grep -h 'launch:' "$R"/cache/com.vemora.VemoraPub/*.log 2>/dev/null | sed 's/.*launch: //' | tail -1)")
  sleep 2
  rss_kb+=($(awk '/VmRSS/{print $2}' /proc/$PID/status))
  kill -TERM $PID; wait $PID || true
done
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END{print a[int((NR+1)/2)]}'; }
echo "launch to main window: median $(median "${launch_ms[@]}") ms over $RUNS runs (all: ${launch_ms[*]})"
printf 'as the client logs it: %s\n' "${inproc[@]}"
echo "idle resident memory:  median $(( $(median "${rss_kb[@]}") / 1024 )) MB (all kB: ${rss_kb[*]})"
