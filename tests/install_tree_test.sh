#!/usr/bin/env bash
# The tree that `cmake --install` makes under DESTDIR, file by file: nothing
# missing, nothing extra, each file of its kind; the desktop entry and the
# AppStream metainfo pass their validators; the installed programs start and
# keep their working files in the per-user folders (--dir wins).
#   install_tree_test.sh BUILD_DIR APP_ID
set -euo pipefail
build=$1
app_id=$2

for tool in desktop-file-validate appstreamcli file groff readelf; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/install-deps.sh installs it)"; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/root
DESTDIR=$root cmake --install "$build" --prefix /usr >/dev/null

fail=0
problem() { echo "FAIL: $*"; fail=1; }

icons=()
for size in 16 22 24 32 48 64 128 256; do
  icons+=("usr/share/icons/hicolor/${size}x${size}/apps/cartolane.png")
done
expected=$(printf '%s\n' \
  usr/bin/cartolane \
  usr/bin/cartolane-cli \
  "usr/share/applications/$app_id.desktop" \
  "usr/share/metainfo/$app_id.metainfo.xml" \
  usr/share/icons/hicolor/scalable/apps/cartolane.svg \
  "${icons[@]}" \
  usr/share/man/man1/cartolane.1.gz \
  usr/share/man/man1/cartolane-cli.1.gz \
  usr/share/doc/cartolane/copyright \
  usr/share/doc/cartolane/changelog.gz | LC_ALL=C sort)
actual=$(cd "$root" && find . \( -type f -o -type l \) | sed 's|^\./||' | LC_ALL=C sort)
if [[ "$expected" != "$actual" ]]; then
  problem "installed files differ from the expected list:"
  diff <(echo "$expected") <(echo "$actual") || true
fi

mode() { stat -c %a "$root/$1"; }
for program in cartolane cartolane-cli; do
  f=usr/bin/$program
  [[ -f "$root/$f" ]] || continue
  [[ $(mode "$f") == 755 ]] || problem "$f has mode $(mode "$f")"
  file -b "$root/$f" | grep -q '^ELF .* executable' || problem "$f is not an ELF executable"
  # A run path into the build tree would load the build's libraries.
  if readelf -d "$root/$f" | grep -E 'R(UN)?PATH' | grep -qF "$build"; then problem "$f keeps a run path into $build"; fi
done
while IFS= read -r f; do
  [[ -f "$root/$f" && $f != usr/bin/* ]] || continue
  [[ $(mode "$f") == 644 ]] || problem "$f has mode $(mode "$f")"
done <<<"$expected"

for size in 16 22 24 32 48 64 128 256; do
  f=$root/usr/share/icons/hicolor/${size}x${size}/apps/cartolane.png
  [[ -f "$f" ]] || continue
  file -b "$f" | grep -q "^PNG image data, $size x $size," || problem "$f: $(file -b "$f")"
done
file -b "$root/usr/share/icons/hicolor/scalable/apps/cartolane.svg" | grep -q 'SVG' || problem "the scalable icon is not SVG"

desktop-file-validate "$root/usr/share/applications/$app_id.desktop" || problem "desktop-file-validate"
grep -qx 'Exec=cartolane' "$root/usr/share/applications/$app_id.desktop" || problem "the desktop entry does not start cartolane"
appstreamcli validate --no-net "$root/usr/share/metainfo/$app_id.metainfo.xml" >"$work/appstream.log" 2>&1 ||
  { cat "$work/appstream.log"; problem "appstreamcli validate"; }

for page in cartolane cartolane-cli; do
  f=$root/usr/share/man/man1/$page.1.gz
  [[ -f "$f" ]] || continue
  warnings=$(zcat "$f" | groff -man -Tutf8 -ww -z 2>&1)
  [[ -z "$warnings" ]] || problem "$page.1: $warnings"
  zcat "$f" | groff -man -Tutf8 2>/dev/null | grep -q "$page" || problem "$page.1 does not name $page"
done
zcat "$root/usr/share/doc/cartolane/changelog.gz" | head -1 | grep -q '^cartolane (' || problem "changelog.gz is not a Debian changelog"

# The installed command line runs from a bin folder: its working files go to
# the per-user folders, which the first start names; --dir keeps them apart.
cli=$root/usr/bin/cartolane-cli
"$cli" --version | grep -q '^cartolane-cli ' || problem "cartolane-cli --version"
home=$work/home
mkdir -p "$home"
run_cli() { env -u XDG_CONFIG_HOME -u XDG_DATA_HOME HOME="$home" LANGUAGE= LC_ALL=C.UTF-8 "$cli" --lang en "$@"; }
status=0
run_cli >"$work/first.out" 2>&1 || status=$?
[[ $status == 1 ]] || problem "a run without addresses exits $status"
grep -qF "$home/.config/cartolane/" "$work/first.out" || problem "the first start does not name the settings folder"
grep -qF "$home/.local/share/cartolane/" "$work/first.out" || problem "the first start does not name the data folder"
grep -qF "$home/.config/cartolane/seeds.txt" "$work/first.out" || problem "seeds.txt is not looked for in the settings folder"
[[ -d $home/.config/cartolane && -d $home/.local/share/cartolane ]] || problem "the per-user folders were not made"
run_cli >"$work/second.out" 2>&1 || true
if grep -qF "keeps no files" "$work/second.out"; then problem "the folders are named again on the second start"; fi
run_cli --dir "$work/chosen" >"$work/dir.out" 2>&1 || true
grep -qF "$work/chosen/seeds.txt" "$work/dir.out" || { cat "$work/dir.out"; problem "--dir does not win"; }
beside=$(ls -A "$root/usr/bin" | tr '\n' ' ')
[[ $beside == "cartolane cartolane-cli " ]] || problem "working files were written beside the installed program: $beside"

# The window's executable loads its libraries and parses its options.
QT_QPA_PLATFORM=offscreen "$root/usr/bin/cartolane" --help >"$work/gui.out" 2>&1 || problem "cartolane --help: $(cat "$work/gui.out")"
grep -q -- '--dir' "$work/gui.out" || problem "cartolane --help does not list --dir"

exit $fail
