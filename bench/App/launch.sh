#!/usr/bin/env bash
# Launch and idle figures of the real client under Xvfb, with throw-away
# folders, in a network namespace of its own (loopback only: the client's
# discovery reaches no real network). For every run:
#   - exec to main(), as the client logs it (the kernel's process start time,
#     10 ms steps), and from this script's clock just before the launch to the
#     client's own clock in main() where the client logs it (1 ms);
#   - main() to the main window: the client's figure (shown, or painted where
#     it logs the first paint), and launch to window visible as xdotool sees it;
#   - idle resident memory (VmRSS and Pss) and the shared libraries mapped;
#   - idle CPU of the client with the search view shown, over IDLE seconds,
#     and of the X server over the same time;
#   - the machine's load (1-minute average) before the run;
#   - once, the instructions run before main() and before the first paint
#     (callgrind, where valgrind is installed), a figure load does not move.
# Prints median, minimum and maximum of every figure and every value.
# Usage: bench/App/launch.sh <path to vemora> [runs=5] [idle seconds=20]
set -euo pipefail
BIN=$(readlink -f "${1:?path to the vemora binary}")
RUNS=${2:-5}
IDLE=${3:-20}

# Everything below runs in a private network namespace (root, or unprivileged
# user namespaces, needed).
if [ -z "${VEMORA_BENCH_IN_NETNS:-}" ]; then
  if [ "$(id -u)" = 0 ]; then
    exec unshare -n env VEMORA_BENCH_IN_NETNS=1 "$0" "$@"
  fi
  exec unshare -r -n env VEMORA_BENCH_IN_NETNS=1 "$0" "$@"
fi
ip link set lo up

WORK=$(mktemp -d)
PIDS=()
cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

exec 3>"$WORK/display"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 2>/dev/null &
XPID=$!; PIDS+=($XPID)
exec 3>&-
until [ -s "$WORK/display" ]; do sleep 0.05; done
export DISPLAY=:$(cat "$WORK/display") QT_QPA_PLATFORM=xcb

# One session bus for every run, as a desktop has: without one, Qt's tray icon
# makes libdbus start a bus by X11 autolaunch, which no desktop user pays for.
if command -v dbus-daemon >/dev/null; then
  dbus-daemon --session --address="unix:path=$WORK/bus" --nofork --nopidfile --syslog-only &
  PIDS+=($!)
  export DBUS_SESSION_BUS_ADDRESS=unix:path=$WORK/bus
  until [ -S "$WORK/bus" ]; do sleep 0.02; done
fi

# The launches of an installed client: one set of folders for every run (the
# font and settings caches warm), after a first launch that is not counted.
R=$WORK/user; mkdir -p "$R"/{home,config,cache,data}; mkdir -m 700 "$R/runtime"
mkdir -p "$R/config/Vemora"; printf '[General]\nVemoraMacClientName=Bench\n' > "$R/config/Vemora/Vemora.conf"
LOGS=$R/cache/com.vemora.VemoraPub
TCK=$(getconf CLK_TCK)

cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
ms_of() { sed -n "s/.*$1 at \([0-9.]*\) ms.*/\1/p" <<<"$2"; }

exec_main=(); exec_main_clock=(); main_window=(); to_visible=(); rss=(); pss=(); libs=(); cpu=(); xcpu=(); load=()
for i in $(seq 0 "$RUNS"); do
  rm -f "$LOGS"/*.log
  l=$(cut -d' ' -f1 /proc/loadavg)
  t0=$EPOCHREALTIME
  HOME=$R/home XDG_CONFIG_HOME=$R/config XDG_CACHE_HOME=$R/cache XDG_DATA_HOME=$R/data XDG_RUNTIME_DIR=$R/runtime \
    "$BIN" >"$WORK/client.out" 2>&1 &
  PID=$!
  until xdotool search --onlyvisible --name '^Vemora$' >/dev/null 2>&1; do sleep 0.005; done
  t1=$EPOCHREALTIME
  until line=$(grep -h 'launch:' "$LOGS"/*.log 2>/dev/null | tail -1) && [ -n "$line" ]; do sleep 0.05; done
  # Settle (the launch's deferred work, the first turns of the search image), then idle.
  sleep 3
  c0=$(cpu_ticks $PID); x0=$(cpu_ticks $XPID)
  sleep "$IDLE"
  c1=$(cpu_ticks $PID); x1=$(cpu_ticks $XPID)
  if [ "$i" != 0 ]; then
    load+=("$l")
    m=$(ms_of 'main() reached' "$line"); w=$(ms_of 'window [a-z]*' "$line")
    exec_main+=("$m"); main_window+=("$(awk -v a="$w" -v b="$m" 'BEGIN{printf "%.0f", a - b}')")
    e=$(sed -n 's/.*main() at epoch \([0-9.]*\) ms.*/\1/p' <<<"$line")
    [ -n "$e" ] && exec_main_clock+=("$(awk -v e="$e" -v t="$t0" 'BEGIN{printf "%.0f", e - t * 1000}')")
    to_visible+=("$(awk -v a="$t1" -v b="$t0" 'BEGIN{printf "%.0f", (a - b) * 1000}')")
    rss+=($(awk '/^VmRSS/{printf "%.1f", $2 / 1024}' /proc/$PID/status))
    pss+=($(awk '/^Pss:/{printf "%.1f", $2 / 1024}' /proc/$PID/smaps_rollup))
    libs+=($(awk '$6 ~ /\.so/ {print $6}' /proc/$PID/maps | sort -u | wc -l))
    cpu+=("$(awk -v d=$((c1 - c0)) -v t="$TCK" -v s="$IDLE" 'BEGIN{printf "%.2f", 100 * d / t / s}')")
    xcpu+=("$(awk -v d=$((x1 - x0)) -v t="$TCK" -v s="$IDLE" 'BEGIN{printf "%.2f", 100 * d / t / s}')")
    av=$(awk '$6 ~ /lib(avcodec|avutil|swscale|swresample)/ {print $6}' /proc/$PID/maps | sort -u | wc -l)
  fi
  kill -TERM $PID; wait $PID || true
done

# The launch's work counted in instructions, which the machine's load does not
# change (valgrind's callgrind, where installed): up to main() and up to the
# first paint (the start of the work that waits for it), all threads.
ir_main=""; ir_paint=""
if command -v valgrind >/dev/null && command -v callgrind_annotate >/dev/null; then
  rm -f "$LOGS"/*.log
  HOME=$R/home XDG_CONFIG_HOME=$R/config XDG_CACHE_HOME=$R/cache XDG_DATA_HOME=$R/data XDG_RUNTIME_DIR=$R/runtime \
    valgrind -q --tool=callgrind --dump-before='AppDelegate::startAfterFirstPaint*' \
    --callgrind-out-file="$WORK/launch.cg" "$BIN" >"$WORK/client.out" 2>&1 &
  PID=$!
  until grep -qh 'launch:' "$LOGS"/*.log 2>/dev/null; do sleep 0.1; done
  kill -TERM $PID; wait $PID || true
  if [ -s "$WORK/launch.cg.1" ]; then
    ir_paint=$(sed -n 's/^summary: //p' "$WORK/launch.cg.1")
    in_main=$(callgrind_annotate --inclusive=yes "$WORK/launch.cg.1" 2>/dev/null | awk '/:main \[/ && !n {gsub(",", "", $1); print $1; n = 1}' || true)
    if [ -n "$in_main" ]; then ir_main=$((ir_paint - in_main)); fi
  fi
fi

stats() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END{printf "median %s (min %s, max %s)", a[int((NR+1)/2)], a[1], a[NR]}'; }
report() { local name=$1 unit=$2; shift 2; [ $# -gt 0 ] || return 0; printf '%-44s %s %s   all: %s\n' "$name" "$(stats "$@")" "$unit" "$*"; }

before_main=$(LD_TRACE_LOADED_OBJECTS=1 "$BIN" | grep -vc 'linux-vdso')
echo "vemora: $BIN; $RUNS runs after one not counted; $(nproc) cores"
report "machine load (1 min average) at each run" "" "${load[@]}"
echo "libraries loaded before main():             $before_main"
report "exec to main() (kernel start time, 10 ms)" ms "${exec_main[@]}"
if [ -n "$ir_paint" ]; then
  printf '%-44s %s\n' "instructions before main() (callgrind)" "${ir_main:-?}" "instructions before the first paint" "$ir_paint"
fi
report "exec to main() (launcher's clock)" ms "${exec_main_clock[@]}"
report "main() to main window (client's figure)" ms "${main_window[@]}"
report "launch to window visible (xdotool)" ms "${to_visible[@]}"
report "idle resident memory (VmRSS)" MB "${rss[@]}"
report "idle proportional memory (Pss)" MB "${pss[@]}"
report "shared libraries mapped when idle" "" "${libs[@]}"
echo "FFmpeg libraries mapped when idle:          $av (last run)"
report "idle CPU, search view shown, ${IDLE} s" "% of a core" "${cpu[@]}"
report "X server CPU over the same time" "% of a core" "${xcpu[@]}"
