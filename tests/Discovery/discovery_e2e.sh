#!/bin/bash
# Discovery end to end: the real client in its own network namespace, a fake
# receiver at an address ending in .1 in another. Checks that the probe
# leaves every 4 s, that the receiver is listed and dropped once it falls
# silent, and that on a non-first launch the lone receiver at .1 is connected
# automatically, once.
source "$VEMORA_SOURCE_DIR/tests/e2e/lib.sh"
HERE="$VEMORA_SOURCE_DIR/tests/Discovery"
start_netns_pair vmr-dsrv-$$ vmr-dcli-$$
SRV=$NS_SRV CLI=$NS_CLI

start_xvfb
FAKELOG=$E2E_WORK/fake.log SILENCE=$E2E_WORK/silence
: > "$FAKELOG"
ip netns exec "$SRV" python3 "$HERE/fake_receiver.py" --address "$NET.1" --log "$FAKELOG" --silence "$SILENCE" &
E2E_PIDS+=($!)
wait_for 5 ip netns exec "$SRV" ss -ltn "sport = :8121" | grep -q 8121 || true

CONF=$XDG_CONFIG_HOME/Vemora/Vemora.conf
mkdir -p "$(dirname "$CONF")"

# ---- First launch (no name stored): probes, listing, dropping, no auto-connect.
printf '[General]\nVemoraClientFirstTimeInstall=isFirstTimeInstall\n' > "$CONF"
start_client
probes() { grep -c ' probe ' "$FAKELOG"; }
wait_for 30 sh -c "[ \$(grep -c ' probe ' '$FAKELOG') -ge 4 ]" || fail "fewer than 4 probes: $(probes)"
grep ' probe ' "$FAKELOG" | head -1 | grep -q " $NET.2 50 000000000000000000000000000000" || fail "probe bytes: $(grep ' probe ' "$FAKELOG" | head -1)"
grep -q "46696e6451756f726978426f783a00000000000000000000000000000000$" "$FAKELOG" || fail "probe text"
python3 - "$FAKELOG" <<'PY' || fail "probe interval"
import sys
t=[float(l.split()[0]) for l in open(sys.argv[1]) if " probe " in l][:4]
gaps=[b-a for a,b in zip(t,t[1:])]
print("probe gaps", ["%.2f" % g for g in gaps])
sys.exit(0 if all(3.5 < g < 4.6 for g in gaps) else 1)
PY
wait_for 10 sh -c "$(declare -f client_log); client_log | grep -q '<judgeDeviceListIsEmpty> change view'" || fail "receiver not listed"
grep -q ' connect ' "$FAKELOG" && fail "first launch connected automatically"
touch "$SILENCE"
wait_for 25 sh -c "$(declare -f client_log); client_log | grep -q '<theLastDeviceIsClose> change view'" || fail "silent receiver not dropped"
stop_client
grep -q ' connect ' "$FAKELOG" && fail "first launch connected automatically"
rm -f "$SILENCE"

# ---- Later launch: the lone receiver at .1 is connected automatically, once.
printf '[General]\nVemoraMacClientName=E2E Mac\nVemoraClientFirstTimeInstall=notFirstTimeInstall\n' > "$CONF"
start_client
wait_for 20 grep -q 'command fhfVdfrrjSboz' "$FAKELOG" || fail "no automatic connection"
grep -q 'command auth' "$FAKELOG" || fail "no auth on the automatic connection"
wait_for 6 sh -c "[ \$(grep -c ' connect ' '$FAKELOG') -gt 1 ]" && fail "connected more than once"
[ "$(grep -c ' connect ' "$FAKELOG")" = 1 ] || fail "connections: $(grep -c ' connect ' "$FAKELOG")"
stop_client
echo "PASS"
