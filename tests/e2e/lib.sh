# Shared set-up for tests that run the real client: throw-away HOME and XDG
# folders, a private Xvfb, and clean-up of everything started.
set -euo pipefail

E2E_WORK=$(mktemp -d /tmp/vemora-e2e.XXXXXX)
E2E_PIDS=()
export HOME=$E2E_WORK/home XDG_CONFIG_HOME=$E2E_WORK/config XDG_CACHE_HOME=$E2E_WORK/cache \
       XDG_DATA_HOME=$E2E_WORK/data XDG_RUNTIME_DIR=$E2E_WORK/runtime
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_DATA_HOME"
mkdir -m 700 -p "$XDG_RUNTIME_DIR"
unset DBUS_SESSION_BUS_ADDRESS

e2e_cleanup() {
  local rc=${1:-$?}
  for pid in "${E2E_PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${E2E_PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
  if [ $rc = 0 ]; then rm -rf "$E2E_WORK"; else echo "kept $E2E_WORK for inspection"; fi
}
trap e2e_cleanup EXIT

fail() { echo "FAIL: $*"; exit 1; }

# Waits until the command succeeds, at most $1 seconds.
wait_for() {
  local limit=$1; shift
  local end=$((SECONDS + limit))
  until "$@" >/dev/null 2>&1; do
    [ $SECONDS -lt $end ] || return 1
    sleep 0.1
  done
}

# A private X server; $1 is its size (1280x800 when not given).
start_xvfb() {
  command -v Xvfb >/dev/null || { echo "SKIP: Xvfb is not installed"; exit 77; }
  local f=$E2E_WORK/display
  Xvfb -displayfd 3 -screen 0 "${1:-1280x800}x24" -nolisten tcp -noreset 3>"$f" 2>"$E2E_WORK/xvfb.log" &
  E2E_PIDS+=($!)
  wait_for 10 test -s "$f" || fail "Xvfb did not start"
  export DISPLAY=:$(head -1 "$f")
  export QT_QPA_PLATFORM=xcb
}

# Two network namespaces joined by a veth pair: $1 (the receiver's, at
# $NET.1) and $2 (the client's, at $NET.2, routed through .1). Needs root;
# exits 77 (skipped) without it. The namespaces go away with the test.
start_netns_pair() {
  if [ "$(id -u)" != 0 ] || ! command -v ip >/dev/null; then
    echo "SKIP: needs root and ip netns"; exit 77
  fi
  NS_SRV=$1 NS_CLI=$2
  NET=10.$((100 + $$ % 100)).$(( ($$ / 100) % 250 ))
  ip netns add "$NS_SRV" || { echo "SKIP: ip netns add failed"; exit 77; }
  ip netns add "$NS_CLI"
  trap netns_cleanup EXIT
  ip link add vs$$ netns "$NS_SRV" type veth peer name vc$$ netns "$NS_CLI"
  ip -n "$NS_SRV" addr add "$NET.1/24" dev vs$$
  ip -n "$NS_CLI" addr add "$NET.2/24" dev vc$$
  for ns in "$NS_SRV" "$NS_CLI"; do ip -n "$ns" link set lo up; done
  ip -n "$NS_SRV" link set vs$$ up; ip -n "$NS_CLI" link set vc$$ up
  ip -n "$NS_CLI" route add default via "$NET.1"
}

netns_cleanup() {
  local rc=$?
  for pid in "${E2E_PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${E2E_PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
  E2E_PIDS=()
  ip netns del "$NS_CLI" 2>/dev/null; ip netns del "$NS_SRV" 2>/dev/null
  e2e_cleanup $rc
}

# A private PulseAudio daemon with no default configuration, reached through
# PULSE_SERVER (exported); exits 77 when pulseaudio or pactl is missing.
start_pulse() {
  command -v pulseaudio >/dev/null && command -v pactl >/dev/null || { echo "SKIP: pulseaudio or pactl missing"; exit 77; }
  local dir=$E2E_WORK/pulse
  mkdir -p -m 700 "$dir/runtime" "$dir/home"
  HOME=$dir/home XDG_RUNTIME_DIR=$dir/runtime pulseaudio --daemonize=no --exit-idle-time=-1 --disallow-exit=yes -n \
    --load="module-native-protocol-unix auth-anonymous=1 socket=$dir/native" \
    --log-target=stderr --log-level=notice 2>"$E2E_WORK/pulse.log" &
  E2E_PIDS+=($!)
  export PULSE_SERVER=unix:$dir/native
  wait_for 10 pactl info || fail "pulseaudio did not start: $(cat "$E2E_WORK/pulse.log")"
}

# The real client in the client's namespace ($NS_CLI) on this test's X server
# and folders (and sound server, when PULSE_SERVER is set); its pid in CLIENT.
start_client() {
  ip netns exec "$NS_CLI" env DISPLAY="$DISPLAY" QT_QPA_PLATFORM=xcb HOME="$HOME" XDG_CONFIG_HOME="$XDG_CONFIG_HOME" \
    XDG_CACHE_HOME="$XDG_CACHE_HOME" XDG_DATA_HOME="$XDG_DATA_HOME" XDG_RUNTIME_DIR="$XDG_RUNTIME_DIR" \
    ${PULSE_SERVER:+PULSE_SERVER=$PULSE_SERVER} "$VEMORA_BIN" >"$E2E_WORK/client.out" 2>&1 &
  CLIENT=$!
  E2E_PIDS+=($CLIENT)
}
stop_client() { kill "$CLIENT"; wait "$CLIENT" 2>/dev/null || true; }
client_log() { cat "$XDG_CACHE_HOME"/com.vemora.VemoraPub/*/*.log "$XDG_CACHE_HOME"/com.vemora.VemoraPub/*.log 2>/dev/null; cat "$E2E_WORK/client.out"; }
