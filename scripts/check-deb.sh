#!/usr/bin/env bash
# Builds the .deb from an existing build folder (cpack -G DEB) and checks it:
# its control fields, its file list, and lintian with no error.
#   scripts/check-deb.sh [BUILD_DIR]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}

rm -f "$build"/cartolane_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
debs=("$build"/cartolane_*.deb)
deb=${debs[0]}
[[ -f "$deb" ]] || { echo "cpack made no cartolane_*.deb in $build"; exit 1; }
echo "$deb"

fail=0
problem() { echo "FAIL: $*"; fail=1; }

info=$(dpkg-deb --info "$deb")
echo "$info"
field() { dpkg-deb --field "$deb" "$1"; }
[[ $(field Package) == cartolane ]] || problem "Package: $(field Package)"
[[ -n $(field Maintainer) ]] || problem "no Maintainer"
[[ $(field Section) == web ]] || problem "Section: $(field Section)"
[[ -n $(field Description) ]] || problem "no Description"
# dpkg-shlibdeps found the libraries the two programs link.
for lib in libc6 libssl3 zlib1g libqt6widgets6; do
  field Depends | grep -q "\b$lib\b" || problem "Depends does not name $lib: $(field Depends)"
done

contents=$(dpkg-deb --contents "$deb")
echo "$contents"
for f in ./usr/bin/cartolane ./usr/bin/cartolane-cli ./usr/share/applications/ ./usr/share/metainfo/ \
         ./usr/share/icons/hicolor/256x256/apps/cartolane.png ./usr/share/icons/hicolor/scalable/apps/cartolane.svg \
         ./usr/share/man/man1/cartolane-cli.1.gz ./usr/share/doc/cartolane/copyright; do
  grep -qF " $f" <<<"$contents" || problem "the package lacks $f"
done
if grep -vE '^[-d]r[-w]xr-xr-x |^-rw-r--r-- ' <<<"$contents" | grep -q .; then
  problem "unusual modes or file kinds in the package"
fi
if grep -vE ' \./usr/(bin|share)/' <<<"$contents" | grep -vE ' \./usr/$' | grep -q .; then
  problem "files outside /usr/bin and /usr/share"
fi

echo "== lintian"
# Fails on errors only; warnings are shown.
status=0
lintian --fail-on error --info "$deb" >"$build/lintian.log" 2>&1 || status=$?
grep -v 'running with root privileges' "$build/lintian.log" || true
[[ $status == 0 ]] || problem "lintian reports errors"
exit $fail
