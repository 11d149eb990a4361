#!/usr/bin/env bash
# Builds every libFuzzer target with clang and runs each for a short while
# (FUZZ_SECONDS, 60 by default): fails when a target no longer builds or
# crashes. The long runs are the README's commands.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-60}

echo "== fuzz targets, ${seconds} s each"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCARTOLANE_FUZZ=ON -DCARTOLANE_TESTS=OFF -DCARTOLANE_BENCH=OFF -DCARTOLANE_GUI=OFF >/dev/null
cmake --build build-fuzz
# Every target must have been built: one dropped from fuzz/CMakeLists.txt
# would otherwise just stop being run.
for name in next_link_fuzz url_fuzz next_line_fuzz head_scan_fuzz uri_fuzz reply_fuzz robots_fuzz \
            sitemap_html_fuzz; do
  [[ -x "build-fuzz/fuzz/$name" ]] || { echo "fuzz-smoke: build-fuzz/fuzz/$name was not built" >&2; exit 1; }
done
mkdir -p build-fuzz/artifacts
for target in build-fuzz/fuzz/*_fuzz; do
  [[ -x "$target" ]] || continue
  echo "-- $(basename "$target")"
  # A fresh corpus folder each run: the smoke run proves the target, it
  # keeps nothing.
  corpus=$(mktemp -d)
  status=0
  "$target" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix=build-fuzz/artifacts/ "$corpus" 2>"build-fuzz/$(basename "$target").log" || status=$?
  rm -rf "$corpus"
  if [[ $status -ne 0 ]]; then
    tail -n 40 "build-fuzz/$(basename "$target").log" >&2
    echo "fuzz-smoke: $(basename "$target") failed (status $status)" >&2
    exit 1
  fi
  grep -E '^stat::number_of_executed_units' "build-fuzz/$(basename "$target").log" || true
done
