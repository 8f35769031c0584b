#!/usr/bin/env bash
# Installs what is missing, builds and runs every test.
#   scripts/test.sh             plain build in build/
#   scripts/test.sh --sanitize  AddressSanitizer + UndefinedBehaviorSanitizer in build-asan/
#   scripts/test.sh --tsan      ThreadSanitizer, threaded kit and remote-desktop tests, in build-tsan/
# Further arguments go to ctest (for example -L x11 or -R NamedLock).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

mode=plain
if [ "${1:-}" = "--sanitize" ] || [ "${1:-}" = "--tsan" ]; then mode=${1#--}; shift; fi

bash scripts/install-deps.sh

case $mode in
  plain)    build=build;      flags=() ;;
  sanitize) build=build-asan; flags=(-DVELMAR_SANITIZE=ON) ;;
  tsan)     build=build-tsan; flags=(-DVELMAR_TSAN=ON) ;;
esac

cmake -S . -B "$build" -G Ninja "${flags[@]}"
cmake --build "$build"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export LSAN_OPTIONS=suppressions=$root/tests/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=suppressions=$root/tests/tsan.supp:halt_on_error=1:second_deadlock_stack=1
export QT_QPA_PLATFORM=xcb

ctest_args=(--test-dir "$build" --output-on-failure -j "$(nproc)")
if [ "$mode" = tsan ]; then ctest_args+=(-L threads); fi

# One X server for the whole run.
exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" ctest "${ctest_args[@]}" "$@"
