#!/usr/bin/env bash
# expect_report.sh <tsan|lsan> <pattern> <program>
# Runs a canary program that contains a deliberate race or leak and passes only when the
# sanitizer reports it, naming <pattern>, under the suppressions the test run uses (the
# project's own file when the environment names none).
set -uo pipefail
kind=$1 pattern=$2 program=$3
root=$(cd "$(dirname "$0")/../.." && pwd)

case $kind in
  tsan)
    [[ ${TSAN_OPTIONS:-} == *suppressions=* ]] ||
      export TSAN_OPTIONS="${TSAN_OPTIONS:+$TSAN_OPTIONS:}suppressions=$root/tests/tsan.supp"
    banner='WARNING: ThreadSanitizer: data race'
    echo "TSAN_OPTIONS=$TSAN_OPTIONS" ;;
  lsan)
    [[ ${LSAN_OPTIONS:-} == *suppressions=* ]] ||
      export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$root/tests/lsan.supp"
    export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=1"
    # As scripts/test.sh: stacks unwound through GLib, which keeps no frame pointers.
    [[ $ASAN_OPTIONS == *fast_unwind_on_malloc=* ]] ||
      ASAN_OPTIONS="$ASAN_OPTIONS:fast_unwind_on_malloc=0"
    banner='ERROR: LeakSanitizer: detected memory leaks'
    echo "LSAN_OPTIONS=$LSAN_OPTIONS" ;;
  *) echo "unknown kind $kind" >&2; exit 2 ;;
esac

output=$("$program" 2>&1)
status=$?
printf '%s\n' "$output"
if [ "$status" -eq 0 ]; then
  echo "CANARY NOT REPORTED: $(basename "$program") exited 0; the suppressions hide a real $kind fault"
  exit 1
fi
if ! grep -qF "$banner" <<<"$output" || ! grep -q "$pattern" <<<"$output"; then
  echo "CANARY NOT REPORTED: no '$banner' naming $pattern in the output of $(basename "$program")"
  exit 1
fi
echo "canary reported as it should be"
