#!/usr/bin/env bash
# Takes the README's pictures of Orvex: its window in the desktop's light and dark scheme, and
# the tray's menu of its status icon, opened by a click on the icon.
#
#   scripts/take-screenshots.sh BUNDLE.app [FOLDER]
#
# Orvex runs from the bundle with its service in a private session: a private user manager and
# session bus (scripts/with-user-manager.sh), Xvfb with a window manager
# (scripts/headless-session.sh), a stand-in Settings portal for the scheme, and a desktop
# panel whose tray shows status icons (scripts/screenshots.mjs drives it). The pictures are
# cropped there, made small here, and written to FOLDER (docs/screenshots by default).
# `make screenshots` installs what this needs first.
set -euo pipefail

[[ $# -eq 1 || $# -eq 2 ]] || { echo "usage: $0 BUNDLE.app [FOLDER]" >&2; exit 2; }
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
bundle=$(cd "$1" && pwd)
folder=$(realpath -m "${2:-$here/../docs/screenshots}")
[[ -x $bundle/Contents/MacOS/Orvex ]] || { echo "take-screenshots: $bundle is not built" >&2; exit 1; }
command -v optipng >/dev/null || { echo "take-screenshots: optipng is missing (scripts/install-deps.sh screenshots)" >&2; exit 1; }

shots=$(mktemp -d "${TMPDIR:-/tmp}/orvex-screenshots.XXXXXX")
trap 'rm -rf "$shots"' EXIT
"$here/with-user-manager.sh" "$here/headless-session.sh" --window-manager \
    node "$here/screenshots.mjs" "$bundle" "$shots"

mkdir -p "$folder"
for picture in "$shots"/*.png; do
    # Lossless, and without the text chunks that would change the file on every run.
    optipng -quiet -o5 -strip all "$picture"
    cp "$picture" "$folder/"
    echo "take-screenshots: $folder/$(basename "$picture") ($(($(stat -c %s "$picture") / 1024)) KiB)"
done
