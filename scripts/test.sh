#!/usr/bin/env bash
# Installs what is missing, builds and runs every test.
#   scripts/test.sh             plain build in build/
#   scripts/test.sh --sanitize  AddressSanitizer + UndefinedBehaviorSanitizer in build-asan/
#   scripts/test.sh --tsan      ThreadSanitizer, threaded kit and remote-desktop tests, in build-tsan/
#   scripts/test.sh --fuzz      libFuzzer targets (clang, ASan) in build-fuzz/, each run for
#                               FUZZ_SECONDS (default 10) seconds; a longer run is
#                               FUZZ_SECONDS=600 scripts/test.sh --fuzz
# Further arguments go to ctest (for example -L x11 or -R NamedLock).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

mode=plain
case "${1:-}" in --sanitize|--tsan|--fuzz) mode=${1#--}; shift ;; esac

bash scripts/install-deps.sh

# VELMAR_TESTS=ON by name: a folder configured without tests would otherwise run none.
case $mode in
  plain)    build=build;      flags=(-DVELMAR_TESTS=ON) ;;
  sanitize) build=build-asan; flags=(-DVELMAR_TESTS=ON -DVELMAR_SANITIZE=ON) ;;
  tsan)     build=build-tsan; flags=(-DVELMAR_TESTS=ON -DVELMAR_TSAN=ON) ;;
  fuzz)     build=build-fuzz; flags=(-DVELMAR_FUZZ=ON -DVELMAR_TESTS=OFF -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14) ;;
esac

if [ "$mode" = fuzz ]; then
  cmake -S . -B "$build" -G Ninja "${flags[@]}"
  cmake --build "$build" --target fuzzers
  status=0 ran=0
  for f in "$build"/bin/*_fuzzer; do
    [ -x "$f" ] || continue
    ran=$((ran + 1))
    name=$(basename "$f")
    # New inputs go to the build's corpus; the committed seeds of the target are read too.
    corpus="$build/corpus/$name"
    seeds="$root/tests/fuzz/seeds/$name"
    mkdir -p "$corpus"
    [ -d "$seeds" ] || { echo "   no seeds in $seeds"; status=1; continue; }
    echo "== $name for ${FUZZ_SECONDS:-10} s"
    if "$f" -max_total_time="${FUZZ_SECONDS:-10}" -rss_limit_mb=2048 -print_final_stats=1 \
         "$corpus" "$seeds" >"$build/$name.log" 2>&1; then
      grep -E '^#[0-9]+[[:space:]]+DONE' "$build/$name.log" | sed 's/^/   /' || true
      echo "   no finding"
    else
      echo "   FINDING:"; tail -40 "$build/$name.log"; status=1
    fi
  done
  if [ "$ran" -eq 0 ]; then echo "no fuzz target was built"; exit 1; fi
  exit $status
fi

cmake -S . -B "$build" -G Ninja "${flags[@]}"
if [ "$mode" = tsan ]; then
  cmake --build "$build" --target threads_tests
else
  cmake --build "$build"
fi

# Allocation stacks unwound in full, through the system libraries that keep no frame pointers:
# tests/lsan.supp names functions inside them.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:fast_unwind_on_malloc=0
export LSAN_OPTIONS=suppressions=$root/tests/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=suppressions=$root/tests/tsan.supp:halt_on_error=1:second_deadlock_stack=1
export QT_QPA_PLATFORM=xcb
# GSlice keeps freed blocks in caches that its threads share under locks the sanitizers cannot
# see; plain malloc lets them follow every block (and see the leaks inside GLib structures).
export G_SLICE=always-malloc
# With no session bus named, libdbus forks to start one on the X display when Qt's platform
# plugin asks for it; in a multi-threaded sanitizer build the child can hang on an allocator lock
# before it execs, and the program's GUI thread waits for it for ever. The tests name a bus that
# is not there (a test that needs one starts its own).
export DBUS_SESSION_BUS_ADDRESS=${DBUS_SESSION_BUS_ADDRESS:-unix:path=/nonexistent/velmar-tests-no-session-bus}

# A run in which no test matches fails instead of passing empty.
ctest_args=(--test-dir "$build" --output-on-failure --no-tests=error -j "$(nproc)")
if [ "$mode" = tsan ]; then ctest_args+=(-L threads); fi

# One X server for the whole run.
exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp -noreset" ctest "${ctest_args[@]}" "$@"
