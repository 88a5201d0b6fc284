#!/bin/sh
# The core is platform-free and built in floors: its sources include the C++ standard
# library, nlohmann::json, libplist, Boost.URL and the core's own headers alone, each folder
# only from the floors below it; they make no call that only this platform answers; its
# library target names no other library.
# Usage: check-boundary.sh <src/core> <file with the target's link and include lines>
set -u
core=$1
lines=$2
status=0

fail() {
    echo "$1" >&2
    status=1
}

# Angle-bracket includes: a standard header (no extension) or one of the data libraries.
found=$(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*<' "$core" \
    | grep -vE '<[a-z_0-9]+>' \
    | grep -vE '<(plist/plist\.h|nlohmann/json(_fwd)?\.hpp|boost/url(\.hpp|/[a-z_/]+\.hpp))>')
[ -z "$found" ] || fail "core sources include platform headers:
$found"

# Quoted includes stay inside the core.
found=$(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$core" | grep -vE '"core/')
[ -z "$found" ] || fail "core sources include headers from outside the core:
$found"

# The core's floors, from the bottom up; a folder includes from its own floor's folder and
# the floors below, never from above or from another folder of its floor.
floors='runtime
config
platform
shared
window
web notifications service_lifecycle diagnostics
tray
app'
floor_of() {
    echo "$floors" | awk -v folder="$1" '{ for (i = 1; i <= NF; i++) if ($i == folder) print NR }'
}
for dir in "$core"/*/; do
    folder=$(basename "$dir")
    own=$(floor_of "$folder")
    if [ -z "$own" ]; then
        fail "src/core/$folder has no floor in check-boundary.sh"
        continue
    fi
    for target in $(grep -rhoE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"core/[a-z_]+/' "$dir" \
        | sed -E 's|.*"core/([a-z_]+)/|\1|' | sort -u); do
        [ "$target" = "$folder" ] && continue
        floor=$(floor_of "$target")
        if [ -z "$floor" ] || [ "$floor" -ge "$own" ]; then
            fail "src/core/$folder includes from core/$target, which is not below it:
$(grep -rnE "#[[:space:]]*include[[:space:]]*\"core/$target/" "$dir")"
        fi
    done
done

# Platform facts the core asks its ports for.
found=$(grep -rnE '/proc/|\bget(e?uid|e?gid|pid|pwuid|pwnam)\b|\b[a-z_]+_np\b|\benviron\b' "$core" \
    | grep -vE '^[^:]+:[0-9]+:[[:space:]]*//')
[ -z "$found" ] || fail "core sources make platform calls:
$found"

# The library's own link and include lines: without them nothing of the target is checked.
if [ ! -s "$lines" ]; then
    echo "no link and include lines of the core library in $lines" >&2
    exit 1
fi
allowed_links='PkgConfig::PLIST nlohmann_json::nlohmann_json Boost::url orvex_warnings'
while IFS='=' read -r kind values; do
    old_ifs=$IFS
    IFS=';'
    for value in $values; do
        IFS=$old_ifs
        case $kind in
        links)
            case " $allowed_links " in
            *" $value "*) ;;
            *) fail "the core library links $value" ;;
            esac
            ;;
        includes)
            [ "$value" = "$(dirname "$core")" ] || fail "the core library includes $value"
            ;;
        esac
        IFS=';'
    done
    IFS=$old_ifs
done < "$lines"

[ $status -eq 0 ] && echo "the core includes and links only the standard library and its data libraries"
exit $status
