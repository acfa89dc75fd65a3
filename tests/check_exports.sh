#!/usr/bin/env bash
# Compares the dynamic symbol table of the shared library with the expected
# list: the same functions, each under its version, nothing else exported
# (the version nodes themselves excepted), and the soname libykReader.so.1.
#
#   tests/check_exports.sh LIB EXPECTED [JNI]
#
# Lines of EXPECTED ending in " jni" are the Java native bridge's; they are
# expected unless JNI is OFF (or 0, NO, FALSE: the library was built without
# the bridge).
set -euo pipefail
lib=$1
expected=$2
jni=${3:-ON}

fail=0
soname=$(objdump -p "$lib" | awk '$1 == "SONAME" {print $2}')
if [ "$soname" != "libykReader.so.1" ]; then
  echo "soname is '$soname', expected libykReader.so.1"
  fail=1
fi

actual=$(nm -D --defined-only "$lib" | awk '{print $3}' | grep -v -E '^VERS_1\.[0-3]$' \
  | sed -E 's/@@?/ /' | sort)
case ${jni^^} in
  OFF | 0 | NO | FALSE) keep_jni=0 ;;
  *) keep_jni=1 ;;
esac
wanted=$(grep -v -E '^\s*(#|$)' "$expected" \
  | awk -v keep="$keep_jni" '$3 == "jni" { if (keep) print $1, $2; next } { print }' | sort)
if [ "$actual" != "$wanted" ]; then
  echo "exported symbols differ from $expected (< expected, > exported):"
  diff <(echo "$wanted") <(echo "$actual") || true
  fail=1
fi

# Every exported symbol must be a function (no data, no C++ names leaking).
others=$(nm -D --defined-only "$lib" | awk '$2 != "T" && $2 != "A" {print}')
if [ -n "$others" ]; then
  echo "non-function symbols exported:"
  echo "$others"
  fail=1
fi

[ $fail -eq 0 ] && echo "exports: $(echo "$actual" | wc -l) functions, soname $soname"
exit $fail
