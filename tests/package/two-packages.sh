# Sourced by the package tests that upgrade: builds the package from $build at the project's
# version and at a newer one, into $build/package-<name>, and exports where they are:
# ORVEX_PACKAGE_OLD / _NEW and their versions ORVEX_PACKAGE_OLD_VERSION / _NEW_VERSION.
# The packages must exist before the throw-away root is laid over the file system.
#
#   build_two_packages NAME   (with $top and $build set)
build_two_packages() {
    local packages=$build/package-$1
    rm -rf "$packages"
    mkdir -p "$packages"

    local old new
    old=$(<"$build/version")
    new=$old.1
    dpkg --compare-versions "$new" gt "$old" || { echo "$1: $new is not newer than $old" >&2; exit 1; }
    export ORVEX_PACKAGE_OLD_VERSION=$old ORVEX_PACKAGE_NEW_VERSION=$new
    ORVEX_PACKAGE_OLD=$("$top/scripts/make-package.sh" --version "$old" "$build" "$packages/old")
    ORVEX_PACKAGE_NEW=$("$top/scripts/make-package.sh" --version "$new" "$build" "$packages/new")
    export ORVEX_PACKAGE_OLD ORVEX_PACKAGE_NEW
}
