#!/usr/bin/env bash
# Builds the Debian package from a build directory:
#
#   scripts/make-package.sh [--version VERSION] BUILD_DIR OUT_DIR
#
# writes OUT_DIR/orvex_<version>_<arch>.deb and prints its path. The version is the build
# directory's (CMakeLists.txt's) unless --version names another. The package holds:
#
#   /usr/lib/orvex/Orvex.app/                  the bundle, whole (scripts/make-bundle.sh)
#   /usr/bin/orvex                             a link to the bundle's application
#   /usr/share/applications/com.quorlan.orvex.desktop   Exec=orvex %u, the orvex: scheme
#   /usr/share/icons/hicolor/scalable/apps/com.quorlan.orvex.svg
#   /usr/share/metainfo/com.quorlan.orvex.metainfo.xml
#   /usr/share/man/man1/orvex.1.gz, /usr/share/doc/orvex/
#   /usr/share/orvex/apparmor/orvex            the AppArmor profile that allows the web view's
#                                              sandbox its user namespace
#   /usr/lib/systemd/user/com.quorlan.orvex.update.{path,service}
#                                              the user units that bring every user's running
#                                              service onto the installed version, or stop it
#                                              once the package is removed
#   /usr/lib/systemd/user/paths.target.wants/com.quorlan.orvex.update.path
#                                              the path unit enabled for every user
#
# The maintainer scripts install that profile as /etc/apparmor.d/orvex where AppArmor can read
# it (postinst) and take it away on removal (postrm), and touch /var/lib/orvex/package-changed,
# the stamp the path unit watches, once the package is configured or removed (purge deletes
# it); the desktop database, the icon cache and the manual index are refreshed by the file
# triggers of desktop-file-utils, hicolor-icon-theme and man-db.
# Depends comes from dpkg-shlibdeps for the programs and the web-process extension, plus the
# package that holds the runtime the bundle's node link points at, at the version the
# service's package.json asks for.
set -euo pipefail

usage() {
    echo "usage: $0 [--version VERSION] BUILD_DIR OUT_DIR" >&2
    exit 2
}
die() {
    echo "make-package: $*" >&2
    exit 1
}

version_arguments=()
if [[ ${1:-} == --version ]]; then
    [[ $# -ge 2 ]] || usage
    version_arguments=(--version "$2")
    shift 2
fi
[[ $# -eq 2 ]] || usage
build=$1
out=$2
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
packaging=$top/packaging

for tool in dpkg-deb dpkg-shlibdeps dpkg-architecture; do
    command -v "$tool" >/dev/null || die "$tool is missing (scripts/install-deps.sh package installs it)"
done
[[ -d $build ]] || die "no build directory at $build"
build=$(cd "$build" && pwd)
mkdir -p "$out"
out=$(cd "$out" && pwd)

staging=$(mktemp -d "$out/.orvex-package.XXXXXX")
trap 'rm -rf "$staging"' EXIT
root=$staging/root
install -d -m 0755 "$root/usr/lib/orvex" "$root/usr/bin" "$root/DEBIAN"

bundle_at=/usr/lib/orvex/Orvex.app
bundle=$root$bundle_at
"$top/scripts/make-bundle.sh" "${version_arguments[@]}" "$build" "$bundle" >/dev/null
[[ -x $bundle/Contents/MacOS/Orvex ]] || die "the application is not built: $build/src/app/Orvex"
version=$(sed -n '/<key>CFBundleShortVersionString<\/key>/{n;s/.*<string>\(.*\)<\/string>.*/\1/p}' \
    "$bundle/Contents/Info.plist")
[[ -n $version ]] || die "the bundle names no version"
arch=$(dpkg-architecture -qDEB_HOST_ARCH)

# The desktop entry installed system-wide below replaces the bundle's own, which names the
# place the bundle was assembled in.
rm -f "$bundle/Contents/Resources/com.quorlan.orvex.desktop"

# The runtime: the bundle links to the system's Node.js; the link is made relative, as links
# inside /usr are, and the package that holds it becomes a dependency.
node_link=$bundle/Contents/Resources/node/bin/node
runtime=$(readlink "$node_link")
[[ $runtime == /usr/* ]] || die "the bundle's runtime $runtime is not one a package installs under /usr"
runtime_package=$(dpkg-query -S "$runtime" 2>/dev/null | sed -n '1s/:.*//p')
[[ -n $runtime_package ]] || die "no installed package holds the runtime $runtime"
engines=$(sed -n 's/.*"node"[[:space:]]*:[[:space:]]*">=[[:space:]]*\([0-9][0-9.]*\)".*/\1/p' \
    "$top/sample-service/package.json")
[[ -n $engines ]] || die "sample-service/package.json names no minimum Node.js version (engines.node)"
ln -sfn "$(realpath -m --relative-to="$bundle_at/Contents/Resources/node/bin" "$runtime")" "$node_link"

# Programs and the extension without their debugging information, as Debian ships them.
elves=()
while IFS= read -r -d '' file; do
    if [[ $(head -c 4 "$file" | od -An -c | tr -d ' ') == '177ELF' ]]; then
        elves+=("$file")
    fi
done < <(find "$bundle" -type f -print0)
for file in "${elves[@]}"; do
    if [[ $file == *.so ]]; then
        strip --remove-section=.comment --remove-section=.note --strip-unneeded "$file"
    else
        strip --remove-section=.comment --remove-section=.note "$file"
    fi
done

ln -s ../lib/orvex/Orvex.app/Contents/MacOS/Orvex "$root/usr/bin/orvex"

share=$root/usr/share
install -d -m 0755 "$share/applications" "$share/icons/hicolor/scalable/apps" "$share/metainfo" \
    "$share/man/man1" "$share/doc/orvex"
sed -e 's|@EXEC@|orvex|' -e 's|@TRYEXEC@|orvex|' -e 's|@ICON@|com.quorlan.orvex|' \
    "$top/bundle/com.quorlan.orvex.desktop" >"$share/applications/com.quorlan.orvex.desktop"
install -m 0644 "$top/bundle/com.quorlan.orvex.svg" "$share/icons/hicolor/scalable/apps/"
# The release date: the commit's, so that two builds of one commit are the same package.
date=$(git -C "$top" log -1 --format=%cs 2>/dev/null || date -u +%F)
release_time=$(git -C "$top" log -1 --format=%cD 2>/dev/null || date -u -R)
sed -e "s|@VERSION@|$version|" -e "s|@DATE@|$date|" "$packaging/com.quorlan.orvex.metainfo.xml" \
    >"$share/metainfo/com.quorlan.orvex.metainfo.xml"
gzip -9n <"$packaging/orvex.1" >"$share/man/man1/orvex.1.gz"
install -m 0644 "$packaging/copyright" "$share/doc/orvex/copyright"
install -d -m 0755 "$share/orvex/apparmor"
install -m 0644 "$packaging/apparmor/orvex" "$share/orvex/apparmor/orvex"
install -m 0755 "$packaging/postinst" "$packaging/postrm" "$root/DEBIAN/"
user_units=$root/usr/lib/systemd/user
install -d -m 0755 "$user_units/paths.target.wants"
install -m 0644 "$packaging/systemd/com.quorlan.orvex.update.path" \
    "$packaging/systemd/com.quorlan.orvex.update.service" "$user_units/"
ln -s ../com.quorlan.orvex.update.path "$user_units/paths.target.wants/"
printf '%s\n' "orvex ($version) unstable; urgency=medium" "" \
    "  * Built from the Orvex source tree at version $version." "" \
    " -- Orvex Developers <orvex-developers@quorlan.org>  $release_time" |
    gzip -9n >"$share/doc/orvex/changelog.gz"
find "$root/usr/share" -type f -exec chmod 0644 {} +

# dpkg-shlibdeps reads the package's name from a control file beside the files it checks.
mkdir -p "$staging/debian"
printf 'Source: orvex\n\nPackage: orvex\nArchitecture: any\n' >"$staging/debian/control"
shlibs=$(cd "$staging" && dpkg-shlibdeps -O "${elves[@]/#$staging\//}" 2>/dev/null |
    sed -n 's/^shlibs:Depends=//p')
[[ -n $shlibs ]] || die "dpkg-shlibdeps found no dependencies"
depends="$shlibs, $runtime_package (>= $engines)"

find "$root" -type d -exec chmod 0755 {} +
size=$(du -sk --apparent-size --exclude=DEBIAN "$root" | cut -f1)
sed -e "s|@VERSION@|$version|" -e "s|@ARCH@|$arch|" -e "s|@SIZE@|$size|" \
    -e "s|@DEPENDS@|$depends|" "$packaging/control.in" >"$root/DEBIAN/control"
(cd "$root" && find usr -type f -print0 | LC_ALL=C sort -z | xargs -0 md5sum) >"$root/DEBIAN/md5sums"
chmod 0644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"

deb=$out/orvex_${version}_${arch}.deb
SOURCE_DATE_EPOCH=$(git -C "$top" log -1 --format=%ct 2>/dev/null || date +%s) \
    dpkg-deb --root-owner-group -Zxz --build "$root" "$deb" >/dev/null
echo "$deb"
