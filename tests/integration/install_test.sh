#!/usr/bin/env bash
# What a packager installs: builds the program's target alone (what
# scripts/run builds) after the drawn icons are removed, installs the build
# into a staging folder under the prefix /usr and checks the desktop entry,
# the metainfo and the icon they name.
#   install_test.sh CMAKE BUILD_DIR
set -euo pipefail
cmake="$1"
build="$2"
stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT

rm -rf "$build/icons"
"$cmake" --build "$build" --target lumenbrook >/dev/null
DESTDIR="$stage" "$cmake" --install "$build" --prefix /usr >/dev/null

share="$stage/usr/share"
for file in "$stage/usr/bin/lumenbrook" \
    "$stage/usr/lib/lumenbrook/web-extension/liblumenbrook-web-extension.so" \
    "$share/applications/app.lumenbrook.desktop" "$share/metainfo/app.lumenbrook.metainfo.xml" \
    "$share/icons/hicolor/32x32/apps/app.lumenbrook.png" "$share/icons/hicolor/128x128/apps/app.lumenbrook.png" \
    "$share/icons/hicolor/128x128@2/apps/app.lumenbrook.png" "$share/icons/hicolor/256x256/apps/app.lumenbrook.png"; do
  [ -f "$file" ] || { echo "FAILED: not installed: ${file#"$stage"}"; exit 1; }
done

# desktop-file-validate answers 0 on hints and warnings too: any output fails.
entry="$share/applications/app.lumenbrook.desktop"
found="$(desktop-file-validate "$entry" 2>&1)" || true
[ -z "$found" ] || { echo "FAILED: desktop-file-validate: $found"; exit 1; }
grep -qx 'StartupWMClass=app.lumenbrook' "$entry" || { echo "FAILED: the entry names another window class"; exit 1; }
grep -qx 'Icon=app.lumenbrook' "$entry" || { echo "FAILED: the entry names another icon"; exit 1; }

# The application identifier app.lumenbrook has two parts where AppStream
# asks for three; that one issue is taken as a note, every other one fails.
# The tree check also finds the desktop entry that the metainfo launches.
lenient=(--no-net --override=cid-desktopapp-is-not-rdns=info)
appstreamcli validate "${lenient[@]}" "$share/metainfo/app.lumenbrook.metainfo.xml"
appstreamcli validate-tree "${lenient[@]}" "$stage/usr"
grep -q '<release version="0.9.7"' "$share/metainfo/app.lumenbrook.metainfo.xml" \
  || { echo "FAILED: the metainfo has no release 0.9.7"; exit 1; }
echo "ok   installed files validate"
