#!/usr/bin/env bash
# Installs what is missing, checks the format, builds the test configuration
# (AddressSanitizer + UndefinedBehaviorSanitizer; the threaded modules also
# under ThreadSanitizer) and runs every test, then builds Release with warnings
# as errors; where clang is present, also runs each fuzz target briefly
# (scripts/fuzz.sh). The exit status is non-zero when any step, test or fuzz
# target failed.
set -uo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh || exit 1
JOBS=$(nproc)
LAUNCHER=()
command -v ccache >/dev/null && LAUNCHER=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
# ccache caches compiles that use a precompiled header only with this sloppiness.
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:+$CCACHE_SLOPPINESS,}pch_defines,time_macros"

status=0
# The tree keeps its clang-format style (.clang-format, clang-format 14).
if ! git ls-files -z '*.cpp' '*.h' '*.c' | xargs -0 clang-format-14 --dry-run -Werror; then
  echo "Format check: the files above differ from the style; run clang-format-14 -i on them"
  status=1
fi
# The folders of src/ are layers: no include cycle between them (the compiler
# already refuses an include of a layer a target does not link).
if ! layers=$(python3 scripts/layer-graph.py); then
  echo "$layers"
  status=1
fi
# In a build folder that already exists, let Qt's meta-object step rescan every
# header: a stale scan cache can miss a class added since the last build.
for d in build-tsan build-test; do
  [ -d "$d" ] && find "$d" \( -path '*_autogen/timestamp' -o -name ParseCache.txt \) -delete 2>/dev/null
done
# ThreadSanitizer: the tests of the modules that share state across threads.
if [ "${VEMORA_SKIP_TSAN:-0}" != 1 ]; then
  cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVEMORA_TSAN=ON "${LAUNCHER[@]}" >/dev/null || exit 1
  cmake --build build-tsan -j"$JOBS" --target tsan_tests || exit 1
  ctest --test-dir build-tsan -j"$JOBS" --output-on-failure >build-tsan/ctest.log 2>&1 || { status=1; tail -60 build-tsan/ctest.log; }
  echo "ThreadSanitizer run: $(grep -E 'tests passed|No tests were found' build-tsan/ctest.log | tail -1)"
fi

# libFuzzer: every fuzz target briefly from its corpus, where clang is present.
if [ "${VEMORA_SKIP_FUZZ:-0}" != 1 ]; then
  ./scripts/fuzz.sh || status=1
fi

cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVEMORA_SANITIZE=ON "${LAUNCHER[@]}" >/dev/null || exit 1
cmake --build build-test -j"$JOBS" || exit 1
ctest --test-dir build-test -j"$JOBS" --output-on-failure
rc=$?
[ $rc = 0 ] || status=1

# The Release build compiles without a warning too: the program, its codec
# modules and the relaunch tool, no tests.
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEMORA_TESTS=OFF -DVEMORA_WERROR=ON "${LAUNCHER[@]}" >/dev/null || exit 1
cmake --build build-release -j"$JOBS" || { echo "Release build (warnings are errors) failed"; status=1; }
exit $status
