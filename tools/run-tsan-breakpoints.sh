#!/bin/sh
# Builds the breakpoint table's thread test with ThreadSanitizer (tests/tsan/Breakpoint_Threads.cpp)
# and runs it; the sanitizer's report of a race makes it fail.
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
out=${TMPDIR:-/tmp}/loomcraft-tsan-breakpoints-$$
g++ -std=c++20 -O1 -g -fsanitize=thread -I"$root/src" \
    "$root/src/Files/Code/VM_Breakpoint.cpp" "$root/tests/tsan/Breakpoint_Threads.cpp" -o "$out"
status=0
TSAN_OPTIONS="halt_on_error=1 exitcode=66" "$out" || status=$?
rm -f "$out"
exit $status
