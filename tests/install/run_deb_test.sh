#!/usr/bin/env bash
# Builds the Debian packages from the build tree into a scratch directory
# (cpack -G DEB) and checks them: the files of each package, the
# dependencies, the runtime package's shlibs and symbols files (the symbols
# file must match the library exactly), and lintian's verdict (no errors).
#
#   run_deb_test.sh --build DIR --work DIR --programs "iddemo,..." --java ON|OFF
set -euo pipefail
while [ $# -gt 0 ]; do
  case $1 in
    --build) build=$2 ;;
    --work) work=$2 ;;
    --programs) programs=$2 ;;
    --java) java=$2 ;;
    *) echo "unknown argument $1"; exit 2 ;;
  esac
  shift 2
done
rm -rf "$work"
mkdir -p "$work"
fail=0
problem() { echo "FAIL: $*"; fail=1; }

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1 \
  || { cat "$work/cpack.log"; exit 1; }

deb() { ls "$work"/"$1"_*.deb 2>/dev/null | head -n 1; }
lib_deb=$(deb libykreader1)
dev_deb=$(deb libykreader-dev)
tools_deb=$(deb ykreader-tools)
for d in "$lib_deb" "$dev_deb" "$tools_deb"; do
  [ -n "$d" ] || { ls "$work"; echo "FAIL: a package is missing"; exit 1; }
done
echo "packages: $(cd "$work" && ls ./*.deb | xargs -n1 basename | tr '\n' ' ')"

# expect DEB PATTERN...: every extended regular expression matches a path
# of the package; !PATTERN: none does.
expect() {
  local d=$1; shift
  local paths
  paths=$(dpkg-deb -c "$d" | awk '{print $6}' | sed 's|^\./|/|')
  for pattern in "$@"; do
    if [ "${pattern:0:1}" = "!" ]; then
      ! grep -Eq "^${pattern:1}\$" <<<"$paths" || problem "$(basename "$d") holds ${pattern:1}"
    else
      grep -Eq "^${pattern}\$" <<<"$paths" || problem "$(basename "$d") lacks $pattern"
    fi
  done
}
libdir='/usr/lib(/[^/]+)?'
expect "$lib_deb" "$libdir/libykReader\.so\.1\.0\.0" "$libdir/libykReader\.so\.1" \
  "/usr/share/doc/libykreader1/(copyright|changelog\.Debian\.gz)" \
  "!$libdir/libykReader\.so" "!/usr/include/.*" "!/usr/bin/.*"
dev=("$libdir/libykReader\.so" /usr/include/ykReader\.h "$libdir/pkgconfig/ykreader\.pc"
     "$libdir/cmake/ykReader/ykReaderConfig\.cmake" "$libdir/cmake/ykReader/ykReaderConfigVersion\.cmake"
     "$libdir/cmake/ykReader/ykReaderTargets(-release)?\.cmake" /usr/share/doc/libykreader-dev/copyright
     "!$libdir/libykReader\.so\.1.*")
case ${java^^} in ON | 1 | YES | TRUE) dev+=("/usr/share/java/ykreader\.jar") ;; esac
expect "$dev_deb" "${dev[@]}"
tools=(/usr/lib/udev/rules\.d/60-ykreader\.rules /usr/share/doc/ykreader-tools/copyright
       "!$libdir/libykReader\.so.*")
IFS=',' read -r -a progs <<<"$programs"
for p in "${progs[@]}"; do tools+=("/usr/bin/$p" "/usr/share/man/man1/$p\.1\.gz"); done
expect "$tools_deb" "${tools[@]}"

# Dependencies: computed ones (dpkg-shlibdeps) and the runtime package.
lib_depends=$(dpkg-deb -f "$lib_deb" Depends)
grep -q 'libusb-1\.0-0' <<<"$lib_depends" || problem "libykreader1 Depends lacks libusb-1.0-0: $lib_depends"
grep -q 'libc6' <<<"$lib_depends" || problem "libykreader1 Depends lacks libc6: $lib_depends"
for d in "$dev_deb" "$tools_deb"; do
  grep -q "libykreader1 (= $(dpkg-deb -f "$lib_deb" Version))" <<<"$(dpkg-deb -f "$d" Depends)" \
    || problem "$(basename "$d") does not depend on this libykreader1"
done

# shlibs and symbols of the runtime package; the symbols file against the
# library it describes (dpkg-gensymbols -c4 fails on any difference).
mkdir -p "$work/lib/root"
dpkg-deb -e "$lib_deb" "$work/lib/DEBIAN"
dpkg-deb -x "$lib_deb" "$work/lib/root"
grep -Eq '^libykReader 1 libykreader1' "$work/lib/DEBIAN/shlibs" 2>/dev/null || problem "no shlibs entry for libykReader 1"
grep -qx 'activate-noawait ldconfig' "$work/lib/DEBIAN/triggers" 2>/dev/null || problem "libykreader1 does not run ldconfig through a trigger"
! cat "$work/lib/DEBIAN/postinst" "$work/lib/DEBIAN/postrm" 2>/dev/null | grep -v '^ *#' | grep -q ldconfig || problem "libykreader1's maintainer scripts call ldconfig"
if [ -f "$work/lib/DEBIAN/symbols" ]; then
  so=$(find "$work/lib/root" -name libykReader.so.1.0.0 | head -n 1)
  (cd "$work/lib" && mkdir -p debian && printf 'Source: ykreader\n\nPackage: libykreader1\nArchitecture: any\n' >debian/control \
    && dpkg-gensymbols -plibykreader1 -v"$(dpkg-deb -f "$lib_deb" Version)" -P"$work/lib/root" -e"$so" \
         -I"$work/lib/DEBIAN/symbols" -O"$work/lib/symbols.generated" -c4 >"$work/lib/gensymbols.log" 2>&1) \
    || { cat "$work/lib/gensymbols.log"; problem "the symbols file does not match the library"; }
else
  problem "libykreader1 has no symbols file"
fi

if command -v lintian >/dev/null; then
  lintian --no-tag-display-limit "$lib_deb" "$dev_deb" "$tools_deb" >"$work/lintian.log" 2>&1 || true
  cat "$work/lintian.log"
  if grep -q '^E: ' "$work/lintian.log"; then problem "lintian reports errors"; fi
else
  echo "lintian not installed: not run"
fi

[ $fail -eq 0 ] && echo "Debian packages checked"
exit $fail
