#!/usr/bin/env bash
# Builds everything, starts the real test servers (tests/servers/start-all.sh; stopped again
# on exit) and runs every test through CTest.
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

root=$(pwd)
trap 'status=$?; "$root/tests/servers/stop-all.sh" || true; exit $status' EXIT
"$root/tests/servers/start-all.sh"
export KQV_TEST_SERVERS_ENV="$root/build/test-servers/env"

cd "$build"
ctest --output-on-failure -j "$jobs"
