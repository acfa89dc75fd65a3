#!/usr/bin/env bash
# Shows iddemo reading identity cards without any hardware: installs what is
# missing, builds iddemo and the libusb test double, then runs iddemo against
# a virtual reader that it reaches over "USB" through the double. The
# virtual reader presents its three sample cards (invented people) in turn;
# the script stops iddemo after a few complete passes.
#
#   scripts/demo.sh [passes]     (default 6: each sample card twice)
#
# The build goes to build/ (YK_BUILD_DIR chooses another directory, absolute
# or relative to the project root).
set -euo pipefail
cd "$(dirname "$0")/.."

passes=${1:-6}
case $passes in
  '' | *[!0-9]* | 0) echo "usage: $0 [passes]" >&2; exit 2 ;;
esac

scripts/setup.sh
build=${YK_BUILD_DIR:-build}
case $build in
  /*) ;;
  *) build=$PWD/$build ;;
esac
# The double comes with the virtual reader (YK_BUILD_SIM).
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DYK_BUILD_SIM=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target iddemo ykusbdouble

double=$build/tests/usbdouble/libykusbdouble.so

# Echoes iddemo's lines and ends after the given number of printed cards
# (a card ends with its validity line). iddemo itself loops for ever; it
# ends when it next writes into the closed pipe.
show_passes() {
  local wanted=$1 seen=0 line
  while IFS= read -r line; do
    printf '%s\n' "$line"
    case $line in
      有效期:*)
        seen=$((seen + 1))
        if [ "$seen" -ge "$wanted" ]; then return 0; fi ;;
    esac
  done
  return 1
}

echo "== iddemo on a virtual reader over USB (libusb test double)"
set +o pipefail
# stdbuf: iddemo's output goes into a pipe here, so have it written line by
# line instead of in blocks. timeout: a safety net should no card ever be read.
if timeout 60 env LD_PRELOAD="$double" \
     YKUSBDOUBLE_DEVICES=0483:594B:YKVR000000000001 YKUSBDOUBLE_IDCARDS=samples \
     stdbuf -oL "$build/iddemo" | show_passes "$passes"; then
  echo "== $passes cards read; demo finished"
else
  echo "== iddemo ended before $passes cards were read" >&2
  exit 1
fi
