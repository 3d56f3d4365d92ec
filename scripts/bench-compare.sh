#!/usr/bin/env bash
# Times vkqv-cli against lftp, rclone and curl on the test harness's vsftpd and proftpd, with
# iperf3's loopback figure beside the 1 GiB runs (see bench/compare/mirror_compare.py), and the
# remote browser panel (offscreen) beside vkqv-cli ls and lftp rm -r (bench/gui_remote_browser.cpp). Not part of the test run: a machine's load shows in the
# figures, so read them side by side within one run.
#   ./scripts/bench-compare.sh [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-6}

./scripts/install-deps.sh
# Only the comparison needs these.
for p in rclone time iperf3; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 install -y -q --no-install-recommends "$p"
  fi
done

cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKQV_TESTS=OFF -DKQV_BENCH=ON >/dev/null
cmake --build build-release --target vkqv-cli bench_gui_remote_browser

root=$(pwd)
trap '"$root/tests/servers/stop-all.sh" || true' EXIT
"$root/tests/servers/start-all.sh"
export KQV_TEST_SERVERS_ENV="$root/build/test-servers/env"

compare=bench/compare/mirror_compare.py
for direction in down up; do
  for n in 5 1; do
    python3 "$compare" small "$direction" "$n" "$rounds"
  done
done
python3 "$compare" big "$rounds"
python3 "$compare" iperf "$rounds"
for server in VSFTPD PROFTPD; do
  SERVER=$server python3 "$compare" get1g "$rounds"
  SERVER=$server python3 "$compare" put1g "$rounds"
done
python3 "$compare" iperf "$rounds"
python3 "$compare" list "$rounds"
# Opening and re-entering a 20000-entry folder in the remote browser, and its delete of a
# 2000-file tree; the summary at the end gives the medians and ratios.
./build-release/bench/bench_gui_remote_browser
