#!/usr/bin/env bash
# Installs the build into a scratch prefix and consumes it as an
# application would: consumer.c built with pkg-config and through the CMake
# package (find_package(ykReader), ykReader::ykReader), both run with the
# installed library against the installed virtual reader.
#
#   run_install_test.sh --build DIR --source DIR --work DIR --libdir LIBDIR
#                       --programs "iddemo,ykvirtual,..."
set -euo pipefail
while [ $# -gt 0 ]; do
  case $1 in
    --build) build=$2 ;;
    --source) source=$2 ;;
    --work) work=$2 ;;
    --libdir) libdir=$2 ;;
    --programs) programs=$2 ;;
    *) echo "unknown argument $1"; exit 2 ;;
  esac
  shift 2
done
rm -rf "$work"
mkdir -p "$work"
prefix=$work/prefix
fail=0
problem() { echo "FAIL: $*"; fail=1; }

cmake --install "$build" --prefix "$prefix" >"$work/install.log"

# What an installed tree holds.
lib=$prefix/$libdir
[ -f "$lib/libykReader.so.1.0.0" ] && [ ! -L "$lib/libykReader.so.1.0.0" ] || problem "no libykReader.so.1.0.0"
for link in libykReader.so.1 libykReader.so; do
  [ "$(readlink "$lib/$link")" = "$( [ $link = libykReader.so ] && echo libykReader.so.1 || echo libykReader.so.1.0.0)" ] \
    || problem "$link is not the soname chain's link"
done
for f in include/ykReader.h "$libdir/pkgconfig/ykreader.pc" \
         "$libdir/cmake/ykReader/ykReaderConfig.cmake" "$libdir/cmake/ykReader/ykReaderConfigVersion.cmake" \
         "$libdir/cmake/ykReader/ykReaderTargets.cmake" lib/udev/rules.d/60-ykreader.rules; do
  [ -f "$prefix/$f" ] || problem "$f not installed"
done
IFS=',' read -r -a progs <<<"$programs"
for p in "${progs[@]}"; do
  [ -x "$prefix/bin/$p" ] || problem "bin/$p not installed"
  gzip -t "$prefix/share/man/man1/$p.1.gz" 2>/dev/null || problem "share/man/man1/$p.1.gz missing or broken"
done
# Debian's changelog, copyright and lintian overrides belong to the
# packages only.
for d in "$prefix"/share/doc/libykreader* "$prefix"/share/doc/ykreader-tools "$prefix/share/lintian"; do
  [ ! -e "$d" ] || problem "${d#"$prefix"/} installed by a plain cmake --install"
done
# The API reference, when the build made it (Doxygen installed).
if [ -f "$build/docs/html/index.html" ]; then
  [ -f "$prefix/share/doc/ykReader/html/index.html" ] || problem "the API reference is not installed"
fi

# The udev rules cover every USB id the library accepts, for the logged-in
# user and the plugdev group.
ids=$(grep -o '{0x[0-9A-Fa-f]\{4\}, 0x[0-9A-Fa-f]\{4\}}' "$source/src/port/UsbReaderLinux.cpp" \
  | tr -d '{},' | awk '{print tolower(substr($1,3)) ":" tolower(substr($2,3))}' | sort -u)
[ -n "$ids" ] || problem "no USB ids found in src/port/UsbReaderLinux.cpp"
for id in $ids; do
  grep -E "ATTR\{idVendor\}==\"${id%:*}\", ATTR\{idProduct\}==\"${id#*:}\".*GROUP=\"plugdev\".*TAG\+=\"uaccess\"" \
    "$prefix/lib/udev/rules.d/60-ykreader.rules" >/dev/null || problem "no udev rule for $id"
done

# Build the consumer both ways, against the installed tree only.
export PKG_CONFIG_PATH=$lib/pkgconfig
export PKG_CONFIG_LIBDIR=$lib/pkgconfig
cc -Wall -Wextra -Werror -o "$work/consumer_pc" "$source/tests/install/consumer.c" \
  $(pkg-config --cflags --libs ykreader) || problem "consumer.c does not build with pkg-config"
cmake -S "$source/tests/install/cmake_consumer" -B "$work/cmake_consumer" \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_FLAGS="-Wall -Wextra -Werror" >"$work/cmake_consumer.log" 2>&1 \
  && cmake --build "$work/cmake_consumer" >>"$work/cmake_consumer.log" 2>&1 \
  || { cat "$work/cmake_consumer.log"; problem "the CMake consumer does not build"; }

# Both against the installed virtual reader, with a version text of its own.
version="YK install check $$"
mkfifo "$work/virtual.in"
"$prefix/bin/ykvirtual" --stdin --hw-version "$version" <"$work/virtual.in" >"$work/virtual.out" 2>"$work/virtual.err" &
virtual_pid=$!
exec 3>"$work/virtual.in"
trap 'exec 3>&-; kill $virtual_pid 2>/dev/null || true; wait $virtual_pid 2>/dev/null || true' EXIT
port=""
for _ in $(seq 100); do
  port=$(head -n 1 "$work/virtual.out" 2>/dev/null || true)
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { cat "$work/virtual.err"; problem "ykvirtual printed no port"; exit 1; }

for consumer in "$work/consumer_pc" "$work/cmake_consumer/consumer"; do
  [ -x "$consumer" ] || continue
  # The library comes from the prefix, never from the build tree.
  resolved=$(LD_LIBRARY_PATH=$lib ldd "$consumer" | awk '$1 == "libykReader.so.1" {print $3}')
  [ "$(realpath "$resolved")" = "$(realpath "$lib/libykReader.so.1.0.0")" ] \
    || problem "$(basename "$consumer") loads libykReader from '$resolved'"
  out=$(LD_LIBRARY_PATH=$lib "$consumer" "$port") || problem "$consumer failed: $out"
  [ "$out" = "$version" ] || problem "$consumer printed '$out', expected '$version'"
done

[ $fail -eq 0 ] && echo "installed tree consumed with pkg-config and find_package(ykReader)"
exit $fail
