#!/usr/bin/env bash
# Fails when a folder includes a folder of a higher tier, or when the engine
# (everything but ui/qt/ and app/gui_main.cpp) includes Qt.
# Tiers, lowest first: support < core < page, net < crawl, output < ui < ui/qt < app.
set -euo pipefail
cd "$(dirname "$0")/.."

tier_of() {
  case "$1" in
    support/*) echo 0 ;;
    core/*) echo 1 ;;
    page/* | net/*) echo 2 ;;
    crawl/* | output/*) echo 3 ;;
    ui/qt/*) echo 5 ;;
    ui/*) echo 4 ;;
    app/*) echo 6 ;;
    *) echo "" ;;
  esac
}

status=0
while IFS= read -r file; do
  from=$(tier_of "$file")
  while IFS= read -r line; do
    target=${line#*\"}
    target=${target%%\"*}
    to=$(tier_of "$target")
    if [[ -n "$to" && "$to" -gt "$from" ]]; then
      echo "check-includes: $file includes $target, a higher tier" >&2
      status=1
    fi
  done < <(grep -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" || true)
  if [[ "$file" != ui/qt/* && "$file" != app/gui_main.cpp ]] &&
     grep -qE '^[[:space:]]*#[[:space:]]*include[[:space:]]*<Q' "$file"; then
    echo "check-includes: $file includes Qt, but only ui/qt/ and app/gui_main.cpp may" >&2
    status=1
  fi
done < <(git ls-files -- 'support/*' 'core/*' 'page/*' 'net/*' 'crawl/*' 'output/*' 'ui/*' 'app/*' |
         grep -E '\.(cpp|hpp|h)$')
exit "$status"
