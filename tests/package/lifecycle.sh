#!/usr/bin/env bash
# Builds the package twice from BUILD_DIR, at the project's version and at a newer one, then
# installs, runs, upgrades and removes it as a user would, in a throw-away root with a private
# user manager and a headless desktop session (lifecycle.test.mjs drives the steps).
#
#   tests/package/lifecycle.sh BUILD_DIR
set -euo pipefail

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=$(cd "$1" && pwd)
# The packages must exist before the throw-away root is laid over the file system.
packages=$build/package-lifecycle
rm -rf "$packages"
mkdir -p "$packages"

old=$(<"$build/version")
new=$old.1
export ORVEX_PACKAGE_OLD_VERSION=$old ORVEX_PACKAGE_NEW_VERSION=$new
ORVEX_PACKAGE_OLD=$("$top/scripts/make-package.sh" --version "$old" "$build" "$packages/old")
ORVEX_PACKAGE_NEW=$("$top/scripts/make-package.sh" --version "$new" "$build" "$packages/new")
export ORVEX_PACKAGE_OLD ORVEX_PACKAGE_NEW
dpkg --compare-versions "$new" gt "$old" || { echo "lifecycle: $new is not newer than $old" >&2; exit 1; }

exec "$top/scripts/in-throwaway-root.sh" --keep "$top" --keep "$build" \
    "$top/scripts/with-user-manager.sh" "$top/scripts/headless-session.sh" \
    node --test --test-reporter=spec "$top/tests/package/lifecycle.test.mjs"
