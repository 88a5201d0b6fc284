#!/usr/bin/env bash
# Builds the package twice from BUILD_DIR, at the project's version and at a newer one, then
# upgrades, removes, installs again and purges it in a throw-away root while two users are
# logged in with running services (upgrade.test.mjs drives the steps; account.mjs is each
# user's session).
#
#   tests/package/upgrade.sh BUILD_DIR
set -euo pipefail

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=$(cd "$1" && pwd)
# The packages must exist before the throw-away root is laid over the file system.
packages=$build/package-upgrade
rm -rf "$packages"
mkdir -p "$packages"

old=$(<"$build/version")
new=$old.1
export ORVEX_PACKAGE_OLD_VERSION=$old ORVEX_PACKAGE_NEW_VERSION=$new
ORVEX_PACKAGE_OLD=$("$top/scripts/make-package.sh" --version "$old" "$build" "$packages/old")
ORVEX_PACKAGE_NEW=$("$top/scripts/make-package.sh" --version "$new" "$build" "$packages/new")
export ORVEX_PACKAGE_OLD ORVEX_PACKAGE_NEW

exec "$top/scripts/in-throwaway-root.sh" --keep "$top" --keep "$build" \
    node --test --test-reporter=spec "$top/tests/package/upgrade.test.mjs"
