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
  local rc=$?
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

start_xvfb() {
  command -v Xvfb >/dev/null || { echo "SKIP: Xvfb is not installed"; exit 77; }
  local f=$E2E_WORK/display
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$f" 2>"$E2E_WORK/xvfb.log" &
  E2E_PIDS+=($!)
  wait_for 10 test -s "$f" || fail "Xvfb did not start"
  export DISPLAY=:$(head -1 "$f")
  export QT_QPA_PLATFORM=xcb
}
