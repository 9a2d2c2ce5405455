#!/usr/bin/env bash
# Installs, from Debian's packages, whatever the build, the tests and the
# demonstration run need and this machine does not have yet.
set -euo pipefail
# Ninja runs the builds; lld links them.
# logrotate and gzip: the tests rotate the logs with them.
PACKAGES=(build-essential cmake ninja-build lld qt6-base-dev qt6-serialport-dev libgl-dev
          libgtest-dev libbenchmark-dev socat xvfb xauth python3 logrotate gzip)
# The sanitizer build, which also makes the fuzz harnesses (make
# test-sanitize, make fuzz, make check), needs clang and its runtimes
# (AddressSanitizer, UndefinedBehaviorSanitizer, libFuzzer).
if [ "${WITH_FUZZ:-0}" = 1 ]; then
  PACKAGES+=(clang libclang-rt-dev)
fi
# make format lays the C++ files out with clang-format.
if [ "${WITH_FORMAT:-0}" = 1 ]; then
  PACKAGES+=(clang-format)
fi
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
