#!/usr/bin/env bash
# The Python package's tests (unittest) against the built library: virtual
# readers (ykvirtual on pseudo-terminals, started by the tests) and two USB
# readers of the libusb test double, preloaded into the interpreter.
#
#   run_tests.sh --library LIBYKREADER.so.1 --virtual YKVIRTUAL
#                --usb-double LIBYKUSBDOUBLE.so [--python PYTHON3] [unittest arguments...]
#
# Extra arguments go to unittest (e.g. test_cards.MifareTest). A skipped
# test fails the run: every test has what it needs here.
set -euo pipefail

python=python3
unittest_args=()
while [ $# -gt 0 ]; do
  case $1 in
    --python) python=$2; shift 2 ;;
    --library) library=$2; shift 2 ;;
    --virtual) virtual=$2; shift 2 ;;
    --usb-double) usb_double=$2; shift 2 ;;
    *) unittest_args+=("$1"); shift ;;
  esac
done
for v in library virtual usb_double; do
  if [ -z "${!v:-}" ] || [ ! -e "${!v}" ]; then
    echo "$0: --${v//_/-} is missing or names no file" >&2
    exit 2
  fi
done

here=$(cd "$(dirname "$0")" && pwd)
package=$(dirname "$here")
log=$(mktemp)
trap 'rm -f "$log"' EXIT

export YKREADER_LIBRARY=$library
export YKVIRTUAL=$virtual
export PYTHONPATH=$package${PYTHONPATH:+:$PYTHONPATH}
export PYTHONDONTWRITEBYTECODE=1
export PYTHONUNBUFFERED=1
export YKUSBDOUBLE_DEVICES=0483:594B:PYUSB00000000001,10C4:82CD:PYUSB00000000002
export YKUSBDOUBLE_IDCARDS=samples

cd "$here"
if [ ${#unittest_args[@]} -eq 0 ]; then
  unittest_args=(discover -v -s "$here" -p 'test_*.py')
else
  unittest_args=(-v "${unittest_args[@]}")
fi
status=0
LD_PRELOAD=$usb_double${LD_PRELOAD:+:$LD_PRELOAD} \
  "$python" -m unittest "${unittest_args[@]}" 2>&1 | tee "$log" || status=$?

if grep -q -E ' \.\.\. skipped ' "$log"; then
  echo "python package: tests were skipped" >&2
  status=1
fi
ran=$(sed -n -E 's/^Ran ([0-9]+) tests? .*/\1/p' "$log")
ran=${ran:-0}
failed=0
for n in $(sed -n -E 's/^FAILED \((.*)\)$/\1/p' "$log" | grep -o -E '(failures|errors)=[0-9]+' | cut -d= -f2); do
  failed=$((failed + n))
done
[ "$failed" -le "$ran" ] || failed=$ran  # failing subtests count one each
echo "$((ran - failed)) passed, $failed failed"
if [ "$ran" -eq 0 ]; then
  echo "python package: no test ran" >&2
  status=1
fi
exit $status
