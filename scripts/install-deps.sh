#!/usr/bin/env bash
# Installs the Debian packages Orvex needs to build, run and test.
# Idempotent: does nothing when every package is present, and refreshes the
# package lists only when something is missing. Works as root or through sudo.
set -euo pipefail

build_packages=(
  build-essential cmake ninja-build pkg-config ccache
  libgtest-dev libgmock-dev
  libplist-dev nlohmann-json3-dev libboost-url1.81-dev
  libglib2.0-dev libsoup-3.0-dev libgtk-4-dev libwebkitgtk-6.0-dev
  nodejs
)
session_packages=(
  systemd dbus dbus-user-session util-linux iproute2
  xvfb xauth x11-utils xdotool xclip imagemagick
  notification-daemon
  weston libweston-10-dev xdg-desktop-portal xdg-desktop-portal-gtk
  # the accessibility bus the end-to-end tests read dialogs from, and `gio open`
  at-spi2-core libglib2.0-bin
  # stand-ins for desktop services on the private bus (the Settings portal)
  python3-gi
  # a small window manager for the X11 sessions of everyday use: it moves and maximizes
  # windows as the toolkit asks (_NET_WM_MOVERESIZE, _NET_WM_STATE)
  openbox
)
# `make package` and the package tests: building the .deb, the ecosystem's validators, and
# what the desktop runs when a package lands (desktop database, icon cache).
package_packages=(
  dpkg-dev lintian desktop-file-utils appstream hicolor-icon-theme gtk-update-icon-cache
)
# Only for `make bench`: the browser it compares Orvex against, instruction counting, and the
# micro-benchmark library.
bench_packages=(
  chromium valgrind libbenchmark-dev
)

# Only for `make screenshots` (besides the session's): a desktop panel whose tray shows status
# icons, the desktop's background colour, and the pictures made small.
screenshot_packages=(
  xfce4-panel x11-xserver-utils optipng
)

# Only for `make fuzz`: libFuzzer and the sanitizers come with clang (GCC builds the product).
fuzz_packages=(
  clang-19 libclang-rt-19-dev llvm-19
)

case "${1:-all}" in
  build) wanted=("${build_packages[@]}") ;;
  all) wanted=("${build_packages[@]}" "${session_packages[@]}" "${package_packages[@]}") ;;
  package) wanted=("${package_packages[@]}") ;;
  bench) wanted=("${bench_packages[@]}") ;;
  screenshots) wanted=("${session_packages[@]}" "${screenshot_packages[@]}") ;;
  fuzz) wanted=("${build_packages[@]}" "${fuzz_packages[@]}") ;;
  *) echo "usage: $0 [build|all|bench|package|screenshots|fuzz]" >&2; exit 2 ;;
esac

missing=()
for package in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$package")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

if [[ $(id -u) -eq 0 ]]; then
  as_root=()
elif command -v sudo >/dev/null; then
  as_root=(sudo)
else
  echo "install-deps: missing packages (${missing[*]}) and neither root nor sudo" >&2
  exit 1
fi

echo "install-deps: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -q -o DPkg::Lock::Timeout=600
"${as_root[@]}" apt-get install -y -q -o DPkg::Lock::Timeout=600 --no-install-recommends "${missing[@]}"
