#!/usr/bin/env bash
# Builds everything and runs every test through CTest.
#   ./scripts/test.sh            normal build (build/)
#   ./scripts/test.sh --asan     AddressSanitizer + UndefinedBehaviorSanitizer build (build-asan/)
#   ./scripts/test.sh --tsan     ThreadSanitizer build (build-tsan/)
set -euo pipefail
cd "$(dirname "$0")/.."

"./scripts/install-deps.sh"

build=build
options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
case "${1:-}" in
  --asan) build=build-asan; options=(-DCMAKE_BUILD_TYPE=Debug -DKQV_ASAN=ON) ;;
  --tsan) build=build-tsan; options=(-DCMAKE_BUILD_TYPE=Debug -DKQV_TSAN=ON) ;;
  "") ;;
  *) echo "usage: $0 [--asan|--tsan]" >&2; exit 2 ;;
esac

jobs=$(nproc)
cmake -S . -B "$build" -G Ninja "${options[@]}"
cmake --build "$build" -j "$jobs"
cd "$build"
ctest --output-on-failure -j "$jobs"
