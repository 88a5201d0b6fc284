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
source "$top/tests/package/two-packages.sh"
build_two_packages upgrade

exec "$top/scripts/in-throwaway-root.sh" --keep "$top" --keep "$build" \
    node --test --test-reporter=spec "$top/tests/package/upgrade.test.mjs"
