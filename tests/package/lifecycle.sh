#!/usr/bin/env bash
# Builds the package twice from BUILD_DIR, at the project's version and at a newer one, then
# installs, runs, upgrades and removes it as a user would, in a throw-away root with a private
# user manager and a headless desktop session (lifecycle.test.mjs drives the steps).
#
#   tests/package/lifecycle.sh BUILD_DIR
set -euo pipefail

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=$(cd "$1" && pwd)
source "$top/tests/package/two-packages.sh"
build_two_packages lifecycle

exec "$top/scripts/in-throwaway-root.sh" --keep "$top" --keep "$build" \
    "$top/scripts/with-user-manager.sh" "$top/scripts/headless-session.sh" \
    node --test --test-reporter=spec "$top/tests/package/lifecycle.test.mjs"
