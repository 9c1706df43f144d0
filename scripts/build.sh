#!/usr/bin/env bash
# Configures and builds the project in build/ (Release with debug info), then its Debian package.
set -euo pipefail
cd "$(dirname "$0")/.."
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWALL_WERROR="$werror" >/dev/null
cmake --build build -j"$(nproc)"
# The Debian package of what was just built (its test inspects it).
cmake --build build --target package >/dev/null
