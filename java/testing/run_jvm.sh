#!/bin/sh
# Runs a Java test program and fails it on a JNI warning of -Xcheck:jni as on its own
# status; with a non-empty first argument, also when its output (standard output and
# error together) lacks that text.
#   run_jvm.sh <expected text or ""> <java> <arguments...>
expect=$1
shift
out=$(mktemp) || exit 1
"$@" >"$out" 2>&1
status=$?
cat "$out"
if grep -qi "warning" "$out" || grep -q "FATAL ERROR in native method" "$out"; then
    echo "run_jvm: the virtual machine reported a JNI fault"
    status=1
fi
if [ -n "$expect" ] && ! grep -qF -- "$expect" "$out"; then
    echo "run_jvm: the output lacks: $expect"
    status=1
fi
rm -f "$out"
exit $status
