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

# A session bus, as every desktop has: without one, Qt's tray icon makes
# libdbus start a bus by X11 autolaunch, which no desktop user pays for.
BUS=(); command -v dbus-run-session >/dev/null && BUS=(dbus-run-session --)
launch_ms=(); rss_kb=(); inproc=()
# The launches of an installed client: one set of folders for every run (the
# font and settings caches warm), after a first launch that is not counted.
R=$WORK/user; mkdir -p "$R"/{home,config,cache,data}; mkdir -m 700 "$R/runtime"
mkdir -p "$R/config/Vemora"; printf '[General]\nVemoraMacClientName=Bench\n' > "$R/config/Vemora/Vemora.conf"
for i in $(seq 0 "$RUNS"); do
  rm -f "$R"/cache/com.vemora.VemoraPub/*.log
  start=$(date +%s%N)
  HOME=$R/home XDG_CONFIG_HOME=$R/config XDG_CACHE_HOME=$R/cache XDG_DATA_HOME=$R/data XDG_RUNTIME_DIR=$R/runtime \
    "${BUS[@]}" "$BIN" >/dev/null 2>&1 & PID=$!
  until xdotool search --onlyvisible --name '^Vemora$' >/dev/null 2>&1; do sleep 0.005; done
  end=$(date +%s%N)
  [ "$i" = 0 ] || launch_ms+=($(( (end - start) / 1000000 )))
  sleep 2
  [ "$i" = 0 ] || inproc+=("$(grep -h 'launch:' "$R"/cache/com.vemora.VemoraPub/*.log 2>/dev/null | sed 's/.*launch: //' | tail -1 || true)")
  CPID=$(pgrep -n -f "^$BIN" || echo $PID)
  [ "$i" = 0 ] || rss_kb+=($(awk '/VmRSS/{print $2}' /proc/$CPID/status))
  kill -TERM $CPID; wait $PID || true
done
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END{print a[int((NR+1)/2)]}'; }
echo "launch to main window: median $(median "${launch_ms[@]}") ms over $RUNS runs (all: ${launch_ms[*]})"
printf 'as the client logs it: %s\n' "${inproc[@]}"
echo "idle resident memory:  median $(( $(median "${rss_kb[@]}") / 1024 )) MB (all kB: ${rss_kb[*]})"
