#!/usr/bin/env bash
# Builds the package from BUILD_DIR and runs the validators a distribution would: lintian on
# the .deb (errors and warnings fail; the overrides shipped in the package give their reasons),
# desktop-file-validate on the desktop entry and appstreamcli on the metainfo, both as installed.
#
#   tests/package/validate.sh BUILD_DIR
set -euo pipefail

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=$(cd "$1" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/orvex-package-validate.XXXXXX")
trap 'rm -rf "$work"' EXIT
chmod 0755 "$work"

deb=$("$top/scripts/make-package.sh" "$build" "$work")
echo "validate: $deb"
dpkg-deb --info "$deb"
dpkg-deb --contents "$deb"

failed=0
# lintian refuses to be trusted as root ("running with root privileges is not recommended"),
# so it runs as nobody with a home of its own.
mkdir -m 0700 "$work/lintian-home"
chown nobody "$work/lintian-home"
chmod 0644 "$deb"
echo "validate: lintian"
if ! setpriv --reuid=nobody --regid=nogroup --clear-groups \
    env -i HOME="$work/lintian-home" TMPDIR="$work/lintian-home" PATH=/usr/bin:/bin LC_ALL=C.UTF-8 \
    lintian --fail-on error,warning --display-info --show-overrides "$deb"; then
    echo "validate: lintian found errors or warnings" >&2
    failed=1
fi

mkdir "$work/root"
dpkg-deb --extract "$deb" "$work/root"
echo "validate: desktop-file-validate"
desktop-file-validate "$work/root/usr/share/applications/com.quorlan.orvex.desktop" || failed=1
echo "validate: appstreamcli validate --no-net"
appstreamcli validate --no-net --explain "$work/root/usr/share/metainfo/com.quorlan.orvex.metainfo.xml" ||
    failed=1
exit "$failed"
