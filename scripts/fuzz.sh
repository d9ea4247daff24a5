#!/usr/bin/env bash
# Builds the libFuzzer programs with clang in build-fuzz and runs each one for a short time from
# its checked-in corpus, several at once. Every program listed in build-fuzz/fuzz-targets.txt
# runs (the fuzz build writes that list), so a new target needs no change here.
#
#   scripts/fuzz.sh [name...]       only the named targets
#   VEMORA_FUZZ_SECONDS=600         time per target (default 15)
#   VEMORA_FUZZ_JOBS=2              targets at once (default: the cores there are)
#
# The checked-in corpora are only read: what a run finds goes to build-fuzz/fuzz-runs/<name>/
# (corpus/ for new inputs, artifacts/ for a crash, leak or time-out reproducer, log for the
# output). The exit status is non-zero when a target failed; its reproducer is printed.
set -uo pipefail
cd "$(dirname "$0")/.."

CLANGXX=""
for c in clang++-14 clang++; do
  if command -v "$c" >/dev/null; then CLANGXX=$c; break; fi
done
if [ -z "$CLANGXX" ]; then
  echo "fuzz: skipped, no clang++ on this machine (scripts/install-deps.sh installs clang)"
  exit 0
fi
CLANG=${CLANGXX/clang++/clang}

SECONDS_EACH=${VEMORA_FUZZ_SECONDS:-15}
JOBS=${VEMORA_FUZZ_JOBS:-$(nproc)}
LAUNCHER=()
command -v ccache >/dev/null && LAUNCHER=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:+$CCACHE_SLOPPINESS,}pch_defines,time_macros"

cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVEMORA_FUZZ=ON -DVEMORA_TESTS=OFF \
  -DCMAKE_CXX_COMPILER="$CLANGXX" -DCMAKE_C_COMPILER="$CLANG" "${LAUNCHER[@]}" >/dev/null || exit 1
cmake --build build-fuzz -j"$(nproc)" --target fuzz_all || exit 1

RUNS=build-fuzz/fuzz-runs
export ASAN_OPTIONS="detect_leaks=1"
export LSAN_OPTIONS="suppressions=$PWD/sanitizers/lsan.supp"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

# One target: new inputs and reproducers under its run folder, the checked-in corpus read only.
run_one() {
  local name=$1 program=$2 corpus=$3
  local dir=$RUNS/$name
  rm -rf "$dir"
  mkdir -p "$dir/corpus" "$dir/artifacts"
  [ -d "$corpus" ] || corpus=""
  # stdout closed: some decoders print a line per bad input. -timeout: one input hanging fails.
  "$program" -max_total_time="$SECONDS_EACH" -timeout=25 -close_fd_mask=1 -print_final_stats=1 \
    -artifact_prefix="$dir/artifacts/" "$dir/corpus" ${corpus:+"$corpus"} >"$dir/log" 2>&1
  local rc=$?
  local runs
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log" | tail -1)
  if [ $rc = 0 ]; then
    echo "fuzz: $name passed (${SECONDS_EACH} s, ${runs:-?} runs)"
    return 0
  fi
  echo "fuzz: $name FAILED (exit $rc); log: $dir/log"
  grep -E '^(==[0-9]+==ERROR|SUMMARY|.*runtime error)' "$dir/log" | head -5
  local found=0
  for f in "$dir"/artifacts/*; do
    [ -f "$f" ] || continue
    found=1
    echo "fuzz: $name reproducer: $f"
    echo "fuzz:   replay with: $program $f"
  done
  [ $found = 1 ] || tail -20 "$dir/log"
  return 1
}

mapfile -t TARGETS <build-fuzz/fuzz-targets.txt
if [ $# -gt 0 ]; then
  wanted=" $* "
  selected=()
  for line in "${TARGETS[@]}"; do
    [[ "$wanted" == *" ${line%% *} "* ]] && selected+=("$line")
  done
  TARGETS=("${selected[@]}")
fi
if [ ${#TARGETS[@]} = 0 ]; then
  echo "fuzz: no targets to run"
  exit 1
fi
echo "fuzz: ${#TARGETS[@]} targets, ${SECONDS_EACH} s each, $JOBS at once"

status=0
running=0
for line in "${TARGETS[@]}"; do
  read -r name program corpus <<<"$line"
  run_one "$name" "$program" "$corpus" &
  running=$((running + 1))
  if [ $running -ge "$JOBS" ]; then
    wait -n || status=1
    running=$((running - 1))
  fi
done
while [ $running -gt 0 ]; do
  wait -n || status=1
  running=$((running - 1))
done
[ $status = 0 ] && echo "fuzz: every target passed" || echo "fuzz: a target failed (see above)"
exit $status
