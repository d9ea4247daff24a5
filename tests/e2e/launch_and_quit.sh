#!/usr/bin/env bash
# The real client under Xvfb: the first launch opens its window, stores the
# first-launch defaults and writes its log, starts what the window does not
# need after its first paint and loads no FFmpeg; a second copy ends at once while
# the first keeps running; SIGTERM takes the quit road and the exit status is 0.
. "$(dirname "$0")/lib.sh"
start_xvfb

"$VEMORA_BIN" >"$E2E_WORK/first.out" 2>&1 &
FIRST=$!
E2E_PIDS+=($FIRST)

wait_for 20 xdotool search --onlyvisible --name '^Vemora$' || fail "no main window"
CONF=$XDG_CONFIG_HOME/Vemora/Vemora.conf
wait_for 10 grep -q '^VemoraMacClientAutoAccept=true' "$CONF" || fail "defaults not stored: $(cat "$CONF" 2>/dev/null)"
for line in 'VemoraFirstTimeInstallPkg=NotFirstTimeInstallPkg' 'rsAskFirstTime=1' 'axAskFirstTime=1' \
            'VemoraClientFirstTimeInstall=isFirstTimeInstall' 'VemoraMacClientAutoAccept=true' 'kKeepScreenRatioKey=1'; do
  grep -qx "$line" "$CONF" || fail "missing '$line' in $CONF"
done
LOGDIR=$XDG_CACHE_HOME/com.vemora.VemoraPub
stars=$(printf '%.0s*' $(seq 94))
wait_for 10 grep -qF -- "$stars" "$LOGDIR"/Vemora_*.log || fail "no 94-asterisk line in the log"
grep -qF -- "${stars}*" "$LOGDIR"/Vemora_*.log && fail "the separator is longer than 94 asterisks"
[ -f "$XDG_DATA_HOME/Vemora/default.sqlite" ] || fail "no device-history database"

# What the window does not need starts after its first paint, in the launch's
# order: the paint's line first, then each step once.
wait_for 10 grep -q 'after the first paint: virtual audio device' "$LOGDIR"/Vemora_*.log || fail "deferred start not logged"
order=$(grep -h -o -e 'main window painted' -e 'after the first paint: .*' "$LOGDIR"/Vemora_*.log | tr '\n' '|')
[ "$order" = "main window painted|after the first paint: Wi-Fi watcher|after the first paint: sleep watcher|\
after the first paint: mirror receiver|after the first paint: update check|after the first paint: room camera|\
after the first paint: virtual audio device|" ] || fail "deferred start out of order: $order"
# FFmpeg is loaded by the first cast or preview, not at launch.
grep -E 'lib(avcodec|avutil|swscale|swresample|x264|vemora_encoding|vemora_decoding)' /proc/$FIRST/maps && fail "FFmpeg is loaded at launch"
# On x86-64 the libraries of later roads are loaded by their first call, not
# before main(): the sound server's is there once the virtual audio device's
# step has run (it asks for the sound server whether one runs or not).
if [ "$(uname -m)" = x86_64 ]; then
  deferred='lib(pulse|pulse-simple|crypto|ssl|cpp-httplib|archive|avahi-client|avahi-common|plist-2\.0|fdk-aac|cjson|Xext|Xdamage|Xfixes|Xrandr|Xtst|Xi)\.so'
  LD_TRACE_LOADED_OBJECTS=1 "$VEMORA_BIN" | grep -E "$deferred" && fail "a library of a later road is loaded before main()"
  grep -qE 'libpulse\.so' /proc/$FIRST/maps || fail "the sound server's library was not loaded by the virtual audio device's step"
fi

# A second copy ends with status 0 and opens no window of its own.
timeout 20 "$VEMORA_BIN" >"$E2E_WORK/second.out" 2>&1 || fail "second copy exited with $?"
[ "$(xdotool search --onlyvisible --name '^Vemora$' | wc -l)" = 1 ] || fail "more than one main window"
kill -0 $FIRST || fail "the first copy died"

# SIGTERM: the quit road runs and the process exits 0.
kill -TERM $FIRST
rc=0; wait $FIRST || rc=$?
[ $rc = 0 ] || fail "exit status $rc after SIGTERM"
grep -q 'applicationWillTerminate done' "$LOGDIR"/Vemora_*.log || fail "quit road not logged"
echo "PASS"
