#!/usr/bin/env bash
# Fails when a folder includes a folder of a higher tier, or when the engine
# (everything but ui/qt/ and app/gui_main.cpp) includes Qt.
# Tiers, lowest first, each strictly above the one before:
#   support < core < page < net < store < output < crawl < ui < ui/qt < app
# net reads page's address parsing; page never reads net. The crawl calls
# the output when it completes; the output never reads the crawl.
# --self-test checks the check itself: every pair of tiers, both ways.
set -euo pipefail
cd "$(dirname "$0")/.."

readonly tiers=(support core page net store output crawl ui ui/qt app)

tier_of() {
  local path=$1 best="" i
  for i in "${!tiers[@]}"; do
    # The longest folder that holds the path names its tier (ui/qt before ui).
    if [[ "$path" == "${tiers[$i]}"/* ]]; then best=$i; fi
  done
  echo "$best"
}

# check_files ROOT FILE...: the include rules over the files below ROOT.
check_files() {
  local root=$1 file from line target to status=0
  shift
  for file in "$@"; do
    from=$(tier_of "$file")
    while IFS= read -r line; do
      target=${line#*\"}
      target=${target%%\"*}
      to=$(tier_of "$target")
      if [[ -n "$to" && -n "$from" && "$to" -gt "$from" ]]; then
        echo "check-includes: $file includes $target, a higher tier" >&2
        status=1
      fi
    done < <(grep -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$root/$file" || true)
    if [[ "$file" != ui/qt/* && "$file" != app/gui_main.cpp ]] &&
       grep -qE '^[[:space:]]*#[[:space:]]*include[[:space:]]*<Q' "$root/$file"; then
      echo "check-includes: $file includes Qt, but only ui/qt/ and app/gui_main.cpp may" >&2
      status=1
    fi
  done
  return "$status"
}

self_test() {
  local scratch from to i j expect got failures=0
  scratch=$(mktemp -d)
  trap 'rm -rf "$scratch"' RETURN
  for i in "${!tiers[@]}"; do
    for j in "${!tiers[@]}"; do
      from=${tiers[$i]}
      to=${tiers[$j]}
      rm -rf "${scratch:?}"/*
      mkdir -p "$scratch/$from"
      printf '#include "%s/x.hpp"\n' "$to" > "$scratch/$from/a.cpp"
      expect=pass
      if (( j > i )); then expect=fail; fi
      if check_files "$scratch" "$from/a.cpp" 2>/dev/null; then got=pass; else got=fail; fi
      if [[ "$got" != "$expect" ]]; then
        echo "check-includes self-test: $from including $to should $expect" >&2
        failures=$((failures + 1))
      fi
    done
  done
  mkdir -p "$scratch/store" "$scratch/ui/qt"
  printf '#include <QString>\n' > "$scratch/store/q.cpp"
  printf '#include <QString>\n' > "$scratch/ui/qt/q.cpp"
  if check_files "$scratch" store/q.cpp 2>/dev/null; then
    echo "check-includes self-test: Qt in the engine should fail" >&2
    failures=$((failures + 1))
  fi
  if ! check_files "$scratch" ui/qt/q.cpp 2>/dev/null; then
    echo "check-includes self-test: Qt in ui/qt should pass" >&2
    failures=$((failures + 1))
  fi
  (( failures == 0 ))
}

if [[ "${1:-}" == --self-test ]]; then
  self_test
  exit
fi

mapfile -t files < <(git ls-files -- "${tiers[@]/%//*}" | grep -E '\.(cpp|hpp|h)$')
check_files . "${files[@]}"
