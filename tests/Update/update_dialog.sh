#!/usr/bin/env bash
# The launch-time update dialog under Xvfb: it shows at launch with the
# service's text, "Later" stores "ReqUpdateTimeRemain", and the next launch
# within three days shows nothing.
FAKE=$1
. "$(dirname "$0")/../e2e/lib.sh"
. "$(dirname "$0")/update_lib.sh"
command -v openssl >/dev/null || { echo "SKIP: no openssl"; exit 77; }
start_xvfb

mkdir -p "$E2E_WORK/pki" "$E2E_WORK/files"
make_pki "$E2E_WORK/pki"
POSTS=$E2E_WORK/posts.log
start_fake_service "$FAKE" "$E2E_WORK/pki" "$E2E_WORK/files" "$POSTS" 2 0 "Faster casting"
write_settings "$FAKE_PORT" "$E2E_WORK/pki/ca.pem" ""
CONF=$XDG_CONFIG_HOME/Vemora/Vemora.conf
LOG_GLOB="$XDG_CACHE_HOME/com.vemora.VemoraPub/Vemora_*.log"

"$VEMORA_BIN" >"$E2E_WORK/first.out" 2>&1 &
FIRST=$!; E2E_PIDS+=($FIRST)
wait_for 30 xdotool search --onlyvisible --name '^Vemora - Update$' || fail "no update dialog at launch"
WID=$(xdotool search --onlyvisible --name '^Vemora - Update$' | head -1)
[ -n "${SCREENSHOT_DIR:-}" ] && import -window root "$SCREENSHOT_DIR/update-dialog.png"
# A client run from its build tree cannot update itself: the dialog says so
# and its one button (OK, centred in the 480 x 340 dialog) puts the offer off.
xdotool mousemove --window "$WID" 100 280 mousemove --window "$WID" 240 301 click 1
wait_for 10 grep -q '^ReqUpdateTimeRemain=' "$CONF" || fail "Later stored nothing: $(cat "$CONF")"
xdotool search --onlyvisible --name '^Vemora - Update$' >/dev/null && fail "the dialog is still shown"
kill -TERM $FIRST; wait $FIRST || true

"$VEMORA_BIN" >"$E2E_WORK/second.out" 2>&1 &
SECOND=$!; E2E_PIDS+=($SECOND)
wait_for 30 sh -c "[ \$(grep -c version_code '$POSTS') = 2 ]" || fail "the second launch sent no check"
wait_for 15 grep -q 'Request update time remain' $LOG_GLOB || fail "the quiet period was not applied"
sleep 1
xdotool search --onlyvisible --name '^Vemora - Update$' >/dev/null && fail "the dialog shows within three days"
kill -TERM $SECOND; wait $SECOND || true
echo PASS
