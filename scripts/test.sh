#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test: the normal build
# (window included), a clang build of the engine that checks its lock
# annotations, then the engine under ASan+UBSan and the crawl under TSan.
# CARTOLANE_WERROR=1 (set by CI) turns the project's warnings into errors.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

werror=OFF
if [[ "${CARTOLANE_WERROR:-0}" == 1 ]]; then werror=ON; fi

echo "== include directions"
bash scripts/check-includes.sh --self-test
bash scripts/check-includes.sh

echo "== build and test"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCARTOLANE_WERROR="$werror" >/dev/null
cmake --build build
(cd build && ctest --output-on-failure -j2 --timeout 600)

echo "== the .deb"
if command -v cpack >/dev/null && command -v dpkg-deb >/dev/null && command -v lintian >/dev/null; then
  bash scripts/check-deb.sh build
else
  echo "skipped: cpack, dpkg-deb or lintian is missing"
fi

echo "== lock annotations of the engine checked by clang's -Wthread-safety"
CC=clang CXX=clang++ cmake -S . -B build-clang -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCARTOLANE_THREAD_SAFETY=ON -DCARTOLANE_GUI=OFF -DCARTOLANE_TESTS=OFF -DCARTOLANE_BENCH=OFF >/dev/null
cmake --build build-clang

echo "== engine under AddressSanitizer + UBSan"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCARTOLANE_WERROR="$werror" \
  -DCARTOLANE_SANITIZE=address -DCARTOLANE_GUI=OFF -DCARTOLANE_BENCH=OFF >/dev/null
cmake --build build-asan
(cd build-asan && ctest -L 'engine|crawl' --output-on-failure -j2 --timeout 600)

echo "== crawl under ThreadSanitizer"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCARTOLANE_WERROR="$werror" \
  -DCARTOLANE_SANITIZE=thread -DCARTOLANE_GUI=OFF -DCARTOLANE_BENCH=OFF >/dev/null
cmake --build build-tsan
# TSan cannot map its shadow under the newest address-space randomisation.
(cd build-tsan && setarch "$(uname -m)" -R ctest -L crawl --output-on-failure -j2 --timeout 600)
