#!/usr/bin/env bash
# The whole update road with the real client: an installed client (cmake
# --install into a per-user prefix) is told by the fake service that build 2
# must be installed at once; it downloads and verifies the signed package,
# starts the relaunch tool and quits; the tool swaps the install tree and
# starts the new client, whose own check then reports build 2.
BUILD=$1 NEXT=$2 FAKE=$3
. "$(dirname "$0")/../e2e/lib.sh"
. "$(dirname "$0")/update_lib.sh"
command -v openssl >/dev/null || { echo "SKIP: no openssl"; exit 77; }
start_xvfb

PREFIX=$E2E_WORK/opt/vemora
NEW_PIDS=""
stop_new_client() { for p in $NEW_PIDS $(pids_of_program "$PREFIX/bin/vemora"); do kill -TERM "$p" 2>/dev/null || true; done; }
trap 'stop_new_client; e2e_cleanup' EXIT

mkdir -p "$E2E_WORK/pki" "$E2E_WORK/files" "$E2E_WORK/stage"
make_pki "$E2E_WORK/pki"
PUB=$(make_signing_key "$E2E_WORK/pki")

# The installed client (build 1) and the package of build 2.
cmake --install "$BUILD" --prefix "$PREFIX" >/dev/null || fail "cmake --install failed"
[ -x "$PREFIX/bin/vemora" ] && [ -x "$PREFIX/libexec/vemora/vemora-autoupdate" ] || fail "install layout: $(find "$PREFIX")"
cmake --install "$BUILD" --prefix "$E2E_WORK/stage/vemora-2" >/dev/null
cp "$NEXT" "$E2E_WORK/stage/vemora-2/bin/vemora"
tar -C "$E2E_WORK/stage" -czf "$E2E_WORK/files/Vemora-2.tar.gz" vemora-2
openssl pkeyutl -sign -rawin -inkey "$E2E_WORK/pki/signing.pem" -in "$E2E_WORK/files/Vemora-2.tar.gz" \
  -out "$E2E_WORK/files/Vemora-2.tar.gz.sig"

POSTS=$E2E_WORK/posts.log
start_fake_service "$FAKE" "$E2E_WORK/pki" "$E2E_WORK/files" "$POSTS" 2 2
write_settings "$FAKE_PORT" "$E2E_WORK/pki/ca.pem" "$PUB"

"$PREFIX/bin/vemora" >"$E2E_WORK/old.out" 2>&1 &
OLD=$!
wait_for 30 grep -q 'version_code=1' "$POSTS" || fail "the installed client sent no check: $(cat "$POSTS" 2>/dev/null)"
# The old client quits by itself once the tool runs.
end=$((SECONDS + 90))
while kill -0 $OLD 2>/dev/null; do
  [ $SECONDS -lt $end ] || fail "the old client did not quit; its log: $(tail -20 "$XDG_CACHE_HOME"/com.vemora.VemoraPub/Vemora_*.log)"
  sleep 0.2
done
wait $OLD || true
wait_for 60 grep -q 'version_code=2' "$POSTS" || fail "no check from the new client: $(cat "$POSTS")"
cmp -s "$PREFIX/bin/vemora" "$NEXT" || fail "the install tree holds the old client"
NEW_PIDS=$(pids_of_program "$PREFIX/bin/vemora")
[ -n "$NEW_PIDS" ] || fail "the new client is not running"
ls -d "$PREFIX".* 2>/dev/null && fail "left-overs beside the install root"
grep -q "the package's signature verifies" "$XDG_CACHE_HOME"/com.vemora.VemoraPub/Vemora_*.log \
  || fail "the update's lines are missing from the re-created log"
[ "$(grep -c . "$POSTS")" = 2 ] || fail "unexpected checks: $(cat "$POSTS")"
echo PASS
