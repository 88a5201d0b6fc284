#!/usr/bin/env bash
# The installed Orvex where its web view's sandbox cannot start: the package from BUILD_DIR is
# installed in a throw-away root, a chroot, in which the kernel refuses user namespaces to
# every account but root, and run there as an unprivileged account with its own user manager
# and a headless session (sandbox.test.mjs).
#
#   tests/package/sandbox.sh BUILD_DIR
set -euo pipefail

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=$(cd "$1" && pwd)
packages=$build/package-sandbox
rm -rf "$packages"
mkdir -p "$packages"
deb=$("$top/scripts/make-package.sh" "$build" "$packages")
# The account's home and its temporary files are made by the harness; the package must be
# readable to dpkg only, which runs as root before the account's session starts.
exec "$top/scripts/in-throwaway-root.sh" --keep "$top" --keep "$build" \
    sh -c 'dpkg -i "$1" >/dev/null && shift && exec "$@"' sh "$deb" \
    "$top/scripts/with-user-manager.sh" --user "$top/scripts/headless-session.sh" \
    node --test --test-reporter=spec "$top/tests/package/sandbox.test.mjs"
