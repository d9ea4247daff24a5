#!/usr/bin/env bash
# The relaunch tool on throw-away install trees: it waits for the old
# process, swaps the trees and starts the new client; a move that fails
# half-way (a tree on another file system holding a FIFO) puts the old tree
# back and starts the old client again; a folder without a complete tree
# installs nothing.
set -euo pipefail
TOOL=$1
W=$(mktemp -d /tmp/vemora-relaunch.XXXXXX)
SHM=""
PIDS=()
cleanup() {
  local rc=$?
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  [ -n "$SHM" ] && rm -rf "$SHM"
  if [ $rc = 0 ]; then rm -rf "$W"; else echo "kept $W"; fi
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }
wait_for() {
  local limit=$1; shift; local end=$((SECONDS + limit))
  until "$@" >/dev/null 2>&1; do [ $SECONDS -lt $end ] || return 1; sleep 0.05; done
}

# make_tree <root> <label>: a client that notes its label when it starts.
make_tree() {
  mkdir -p "$1/bin" "$1/libexec/vemora" "$1/share/vemora"
  printf '#!/bin/sh\necho %s >> "%s/started"\n' "$2" "$W" > "$1/bin/vemora"
  chmod 755 "$1/bin/vemora"
  cp "$TOOL" "$1/libexec/vemora/vemora-autoupdate"
  echo "$2" > "$1/share/vemora/label"
}

ROOT=$W/opt/vemora

# 1. A normal swap.
make_tree "$ROOT" old
UPD="$W/cache/Vemora 1"
make_tree "$UPD/vemora-2" new
echo package > "$UPD/Vemora-2.tar.gz"
sleep 60 & OLD=$!; PIDS+=($OLD)
"$TOOL" "$ROOT" "$ROOT" "$OLD" "$UPD" 1 1 & T=$!; PIDS+=($T)
sleep 0.5
kill -0 $T || fail "the tool did not wait for the old process"
[ "$(cat "$ROOT/share/vemora/label")" = old ] || fail "the tree changed while the old process ran"
kill $OLD; wait $OLD 2>/dev/null || true
rc=0; wait $T || rc=$?
[ $rc = 0 ] || fail "tool exit status $rc"
[ "$(cat "$ROOT/share/vemora/label")" = new ] || fail "the new tree is not in place"
wait_for 5 grep -qx new "$W/started" || fail "the new client was not started"
ls -d "$ROOT".* 2>/dev/null && fail "left-overs beside the install root"
[ -e "$UPD/vemora-2" ] && fail "the new tree is still in the update folder"

# 2. A move across file systems that fails half-way puts the old tree back.
SHM=$(mktemp -d /dev/shm/vemora-relaunch.XXXXXX)
if [ "$(stat -c %d "$SHM")" != "$(stat -c %d "$W")" ]; then
  rm -f "$W/started"
  make_tree "$SHM/vemora-3" broken
  mkfifo "$SHM/vemora-3/share/vemora/a-fifo"
  sleep 60 & OLD=$!; PIDS+=($OLD)
  kill $OLD; wait $OLD 2>/dev/null || true
  rc=0; "$TOOL" "$ROOT" "$ROOT" "$OLD" "$SHM" 1 1 || rc=$?
  [ $rc = 6 ] || fail "rollback: tool exit status $rc"
  [ "$(cat "$ROOT/share/vemora/label")" = new ] || fail "the old tree was not put back"
  ls -d "$ROOT".* 2>/dev/null && fail "left-overs beside the install root after the rollback"
  wait_for 5 grep -qx new "$W/started" || fail "the old client was not started again"
else
  echo "SKIP part 2: /dev/shm is on the same file system"
fi

# 3. No complete tree: nothing is installed, the old client starts again.
rm -f "$W/started"
EMPTY=$W/empty; mkdir -p "$EMPTY/vemora-4/bin"
rc=0; "$TOOL" "$ROOT" "$ROOT" 999999 "$EMPTY" 1 1 || rc=$?
[ $rc = 4 ] || fail "incomplete tree: tool exit status $rc"
[ "$(cat "$ROOT/share/vemora/label")" = new ] || fail "the tree changed"
wait_for 5 grep -qx new "$W/started" || fail "the client was not started again"

# Bad arguments change nothing: a relative root, a folder that is no client tree.
rc=0; "$TOOL" relative "$ROOT" 1 "$UPD" 1 1 || rc=$?
[ $rc = 2 ] || fail "relative root accepted"
mkdir -p "$W/not-a-tree/data"
make_tree "$W/upd5/vemora-5" other
rc=0; "$TOOL" "$W/not-a-tree" "$W/not-a-tree" 999999 "$W/upd5" 1 1 || rc=$?
[ $rc = 2 ] || fail "a folder without a client was replaced (status $rc)"
[ -d "$W/not-a-tree/data" ] && [ -d "$W/upd5/vemora-5" ] || fail "the folders were touched"
echo PASS
