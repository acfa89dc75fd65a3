#!/usr/bin/env bash
# The Java native bridge in a real JVM: starts virtual readers (ykvirtual on
# pseudo-terminals) and runs java/tests/BridgeTest against them with the
# built library, under -Xcheck:jni (any JNI warning fails the test):
#   1. BridgeTest full: device, processor card, Mifare, PIN pad, display,
#      magnetic stripe, messages, and one thread per extra reader;
#   2. BridgeTest nofield: with a Reader class compiled here without the
#      field strAtr, the reset that would store it gives -62;
#   3. the example ReadCard on one of the readers.
#
#   run_bridge_test.sh --java JAVA --javac JAVAC --library LIBYKREADER.so.1
#       --virtual YKVIRTUAL --reader-jar JAR --test-jar JAR --examples-jar JAR
#       --reader-source Reader.java --work DIR
set -euo pipefail

while [ $# -gt 0 ]; do
  case $1 in
    --java) java=$2 ;;
    --javac) javac=$2 ;;
    --library) library=$2 ;;
    --virtual) virtual=$2 ;;
    --reader-jar) reader_jar=$2 ;;
    --test-jar) test_jar=$2 ;;
    --examples-jar) examples_jar=$2 ;;
    --reader-source) reader_source=$2 ;;
    --work) work=$2 ;;
    *) echo "$0: unknown argument $1" >&2; exit 2 ;;
  esac
  shift 2
done
for v in java javac library virtual reader_jar test_jar examples_jar reader_source work; do
  if [ -z "${!v:-}" ]; then
    echo "$0: --${v//_/-} is missing" >&2
    exit 2
  fi
done

rm -rf "$work"
mkdir -p "$work"

# Each reader reads its standard input from a FIFO that this script holds
# open: when the script ends, the FIFO closes and the reader stops (--stdin).
# The readers are also stopped by their process ids on the way out.
reader_pids=()
reader_fds=()
cleanup() {
  local fd pid
  for fd in "${reader_fds[@]}"; do exec {fd}>&-; done
  for pid in "${reader_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT

# start_reader NAME ARGS...: starts a virtual reader; its device path is left
# in $reader_path.
start_reader() {
  local name=$1 fd i
  shift
  mkfifo "$work/$name.in"
  "$virtual" --stdin "$@" <"$work/$name.in" >"$work/$name.out" 2>"$work/$name.err" &
  reader_pids+=($!)
  exec {fd}>"$work/$name.in"
  reader_fds+=("$fd")
  reader_path=
  for i in $(seq 100); do
    if [ "$(wc -l <"$work/$name.out")" -ge 1 ]; then
      reader_path=$(head -n 1 "$work/$name.out")
      return 0
    fi
    sleep 0.1
  done
  echo "virtual reader $name did not start:" >&2
  cat "$work/$name.err" >&2
  exit 1
}

# The main reader: texts in GB2312 (测试, 读卡器), three PIN entries, one swipe.
start_reader main --cards --serial SN-JAVA-00000001 \
  --hw-version $'YKVR-J \xb2\xe2\xca\xd4' --remark $'Java \xb6\xc1\xbf\xa8\xc6\xf7' \
  --pin 1234 --pin 5678 --pin 2468 \
  --swipe 'B6222020200112233^TEST/JAVA^4912,6222020200112233=4912,'
main=$reader_path
threads=()
for n in 1 2 3; do
  start_reader "thread$n" --cards --serial "SN-THREAD-00000$n" --hw-version "YKVR-T$n"
  threads+=("$reader_path")
done

fail=0
jvm=("$java" -Xcheck:jni "-Dykreader.library=$library")

# run NAME COMMAND...: runs a step, shows its output, and fails it on a
# non-zero status or on a JNI warning of -Xcheck:jni.
run() {
  local name=$1 status=0
  shift
  echo "== $name"
  "$@" >"$work/$name.log" 2>&1 || status=$?
  cat "$work/$name.log"
  if [ $status -ne 0 ]; then
    echo "-- $name: exit status $status"
    fail=1
  fi
  if grep -q -E 'WARNING in native method|FATAL ERROR in native method|WARNING: JNI local refs' "$work/$name.log"; then
    echo "-- $name: JNI misuse reported by -Xcheck:jni"
    fail=1
  fi
}

run full "${jvm[@]}" -cp "$reader_jar:$test_jar" BridgeTest full "$main" "${threads[@]}"

# The same class without the field strAtr.
variant=$work/variant
mkdir -p "$variant/src/com/ykcard" "$variant/classes"
grep -v -E '^\s*public String strAtr;' "$reader_source" >"$variant/src/com/ykcard/Reader.java"
if grep -q -E 'String strAtr;' "$variant/src/com/ykcard/Reader.java"; then
  echo "-- could not remove strAtr from $reader_source"
  fail=1
fi
"$javac" -encoding UTF-8 -nowarn -d "$variant/classes" "$variant/src/com/ykcard/Reader.java"
run nofield "${jvm[@]}" -cp "$variant/classes:$test_jar" BridgeTest nofield "$main"

run example "${jvm[@]}" -cp "$reader_jar:$examples_jar" ReadCard "${threads[0]}"
if ! grep -q -E '^card UID: +12345678$' "$work/example.log" ||
   ! grep -q -E '^block 4: +0{32}$' "$work/example.log"; then
  echo "-- example: card UID 12345678 and an empty block 4 expected"
  fail=1
fi

[ $fail -eq 0 ] && echo "java bridge: all steps passed"
exit $fail
