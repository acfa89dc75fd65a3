#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing.
set -euo pipefail
# clang and libclang-rt-14-dev (libFuzzer's runtime) build the fuzz targets.
# unifont gives the glyphs the LCD fonts are generated from at build time.
# libpng-dev lets the virtual reader write its display as a picture.
# default-jdk-headless: jni.h for the Java native bridge, javac and java for
# ykreader.jar and its test in a JVM.
# libcli11-dev and nlohmann-json3-dev: the ykreader command-line program.
# dpkg-dev (dpkg-shlibdeps, dpkg-gensymbols) and lintian build and check the
# Debian packages (the test debian_packages).
# doxygen builds the API reference (target docs, test api_reference);
# python3 runs the Python package's tests and the reference check.
# pcscd, pcsc-tools, opensc and libpcsclite-dev: the PC/SC driver (pcsc/)
# is built against pcsc-lite's headers and tested under a real pcscd with
# OpenSC's opensc-tool.
packages=(g++ cmake make pkg-config libusb-1.0-0-dev libgtest-dev libgmock-dev
          libbenchmark-dev libssl-dev libpng-dev binutils clang libclang-rt-14-dev unifont
          default-jdk-headless libcli11-dev nlohmann-json3-dev
          dpkg-dev lintian doxygen python3
          pcscd pcsc-tools opensc libpcsclite-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi
