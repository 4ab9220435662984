#!/bin/sh
# Runs the stand-in check and passes only when it fails naming the drifted stand-in.
out=$("$@" 2>&1)
status=$?
printf '%s\n' "$out"
[ "$status" -eq 1 ] && printf '%s\n' "$out" | grep -q "FAIL: .*Planted_Count() is linked beside the real Planted_Count(int)"
