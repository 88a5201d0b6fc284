#!/usr/bin/env bash
# Assembles Orvex.app from a build directory:
#
#   scripts/make-bundle.sh [--version VERSION] BUILD_DIR OUT.app
#
#   Contents/Info.plist                       carrying the version (the build directory's
#                                             "version" file, from CMakeLists.txt, unless
#                                             --version names another)
#   Contents/MacOS/Orvex                      the application (once it is built)
#   Contents/Helpers/orvex-service            the launcher
#   Contents/Helpers/launchctl                the launchctl work-alike (once it is built)
#   Contents/Library/LaunchAgents/com.quorlan.orvex.service.plist
#   Contents/Resources/node/bin/node          the system's Node.js (a symbolic link)
#   Contents/Resources/service/               the reference service, without its tests,
#                                             carrying the bundle's version, which it reports
#   Contents/Resources/emro/                  the service's tool directory
#   Contents/Resources/webextension/          the web-process extension (once it is built)
#   Contents/Resources/com.quorlan.orvex.desktop, com.quorlan.orvex.svg
#
# The bundle is put together in a temporary directory beside OUT.app and renamed into place
# only when complete, so a failure never leaves a half-assembled bundle; running it again
# replaces the previous bundle.
set -euo pipefail

usage() {
    echo "usage: $0 [--version VERSION] BUILD_DIR OUT.app" >&2
    exit 2
}
die() {
    echo "make-bundle: $*" >&2
    exit 1
}

version=""
if [[ ${1:-} == --version ]]; then
    [[ $# -ge 2 ]] || usage
    version=$2
    shift 2
fi
[[ $# -eq 2 ]] || usage
build=$1
out=$2
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
templates=$top/bundle

[[ -d $build ]] || die "no build directory at $build"
build=$(cd "$build" && pwd)
if [[ -z $version ]]; then
    [[ -f $build/version ]] || die "no $build/version: configure the build directory with CMake first"
    version=$(<"$build/version")
fi
# The same version names the Debian package, so it must be one dpkg accepts without a
# revision: a digit first, then letters, digits and . + ~ only.
[[ $version =~ ^[0-9][A-Za-z0-9.+~]*$ ]] || die "not a version: '$version'"
[[ $(basename "$out") == *.app ]] || die "the bundle name must end in .app: $out"
mkdir -p "$(dirname "$out")"
out=$(cd "$(dirname "$out")" && pwd)/$(basename "$out")
if [[ -e $out && ! -f $out/Contents/Info.plist ]]; then
    die "$out exists and is not a bundle; not replacing it"
fi

launcher=$build/src/launcher/orvex-service
[[ -x $launcher ]] || die "the launcher is not built: $launcher"
node=$(command -v node) || die "Node.js is not installed (scripts/install-deps.sh installs it)"
node=$(readlink -f "$node")

staging=$(mktemp -d "$(dirname "$out")/.$(basename "$out").XXXXXX")
previous=""
cleanup() {
    rm -rf "$staging"
    [[ -z $previous ]] || rm -rf "$previous"
}
trap cleanup EXIT
chmod 0755 "$staging"

contents=$staging/Contents
resources=$contents/Resources
mkdir -p "$contents/MacOS" "$contents/Helpers" "$contents/Library/LaunchAgents" \
    "$resources/node/bin" "$resources/service" "$resources/emro"

while IFS= read -r line || [[ -n $line ]]; do
    printf '%s\n' "${line//@VERSION@/$version}"
done <"$templates/Info.plist" >"$contents/Info.plist"
chmod 0644 "$contents/Info.plist"
install -m 0644 "$templates/com.quorlan.orvex.service.plist" "$contents/Library/LaunchAgents/"

# Programs are copied, not linked: each one finds its bundle from its own resolved path.
install -m 0755 "$launcher" "$contents/Helpers/orvex-service"
if [[ -x $build/src/launchctl/launchctl ]]; then
    install -m 0755 "$build/src/launchctl/launchctl" "$contents/Helpers/launchctl"
fi
if [[ -x $build/src/app/Orvex ]]; then
    install -m 0755 "$build/src/app/Orvex" "$contents/MacOS/Orvex"
else
    echo "make-bundle: the application is not built yet; the bundle has no Contents/MacOS/Orvex" >&2
fi
extensions=()
if [[ -d $build/src/platform/linux/webextension ]]; then
    mapfile -t extensions < <(find "$build/src/platform/linux/webextension" -maxdepth 1 -name '*.so' -type f)
fi
if [[ ${#extensions[@]} -gt 0 ]]; then
    mkdir -p "$resources/webextension"
    install -m 0755 "${extensions[@]}" "$resources/webextension/"
fi

# The runtime: a link to the system's Node.js, which is what a development bundle ships. The
# launcher runs it by this path; Node.js itself does not care where it was started from.
ln -s "$node" "$resources/node/bin/node"

# The service, without its tests and without anything installed for development.
tar -C "$top/sample-service" --exclude=./test --exclude=./node_modules -cf - . |
    tar -C "$resources/service" --no-same-owner -xf -
# The reference service is released with the bundle: it reports the bundle's version, so that
# a running service tells which release it was started from.
sed -i "0,/\"version\": *\"[^\"]*\"/s//\"version\": \"$version\"/" "$resources/service/package.json"
grep -qF "\"version\": \"$version\"" "$resources/service/package.json" ||
    die "could not set the service's version in its package.json"
cp -R "$templates/emro/." "$resources/emro/"
chmod -R u=rwX,go=rX "$resources/service" "$resources/emro"

# The desktop entry names the bundle where it will live, with the quoting its format asks for:
# reserved characters of a quoted Exec argument get a backslash, then every backslash of the
# value is doubled, and a literal percent sign is written twice.
shopt -u patsub_replacement 2>/dev/null || true
desktop_string() {
    local value=${1//\\/\\\\}
    printf '%s' "$value"
}
desktop_exec_argument() {
    local value=$1
    value=${value//\\/\\\\}
    value=${value//\"/\\\"}
    value=${value//\`/\\\`}
    value=${value//\$/\\\$}
    value=$(desktop_string "$value")
    printf '"%s"' "${value//%/%%}"
}
install -m 0644 "$templates/com.quorlan.orvex.svg" "$resources/com.quorlan.orvex.svg"
exec_value=$(desktop_exec_argument "$out/Contents/MacOS/Orvex")
tryexec_value=$(desktop_string "$out/Contents/MacOS/Orvex")
icon_value=$(desktop_string "$out/Contents/Resources/com.quorlan.orvex.svg")
while IFS= read -r line || [[ -n $line ]]; do
    line=${line//@EXEC@/"$exec_value"}
    line=${line//@TRYEXEC@/"$tryexec_value"}
    line=${line//@ICON@/"$icon_value"}
    printf '%s\n' "$line"
done <"$templates/com.quorlan.orvex.desktop" >"$resources/com.quorlan.orvex.desktop"
chmod 0644 "$resources/com.quorlan.orvex.desktop"

# Swap the finished bundle into place.
if [[ -e $out ]]; then
    previous=$(mktemp -d "$(dirname "$out")/.$(basename "$out").old.XXXXXX")
    mv "$out" "$previous/"
fi
mv "$staging" "$out"
echo "make-bundle: assembled $out"
