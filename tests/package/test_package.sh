#!/usr/bin/env bash
# Builds the Debian package from an already built tree into a scratch folder, unpacks it there and
# checks what a user would get: the programs with their manual pages, a valid desktop entry and its
# icon, the files Debian requires, a working `vantorel --version`, and a lintian run without errors.
#
#   test_package.sh SOURCE_DIR BUILD_DIR VERSION
set -euo pipefail

source_dir=$1
build_dir=$2
version=$3

scratch=$(mktemp -d "${TMPDIR:-/tmp}/vantorel-package.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
skip() { echo "SKIP: $*"; }

# The package itself. CPack only installs what the tree has built; it builds nothing.
if ! cpack -G DEB --config "$build_dir/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1; then
    cat "$scratch/cpack.log"
    echo "FAIL: cpack"
    exit 1
fi
deb=$(sed -n 's/^CPack: - package: \(.*\) generated\.$/\1/p' "$scratch/cpack.log")
if [ ! -f "$deb" ]; then
    cat "$scratch/cpack.log"
    echo "FAIL: cpack named no package"
    exit 1
fi
echo "package: $deb"
root=$scratch/root
dpkg-deb -x "$deb" "$root"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = vantorel ] || fail "Package is '$(field Package)'"
[[ "$(field Version)" == "$version"-* ]] || fail "Version '$(field Version)' is not $version-<revision>"
[ "$(field Section)" = utils ] || fail "Section is '$(field Section)'"
[[ "$(field Recommends)" == *avahi-daemon* ]] || fail "Recommends '$(field Recommends)' lacks avahi-daemon"
[[ "$(field Recommends)" == *wl-clipboard* ]] || fail "Recommends '$(field Recommends)' lacks wl-clipboard"
[[ "$(field Recommends)" == *qt6-translations-l10n* ]] || fail "Recommends '$(field Recommends)' lacks qt6-translations-l10n"
# The SVG icon engine, loaded as a plugin, comes with whichever package holds it on this release.
svgPackage=$(dpkg-query -S '*/qt6/plugins/iconengines/libqsvgicon.so' 2>/dev/null | sed 's/:.*//' | head -n 1)
[ -z "$svgPackage" ] || [[ "$(field Depends)" == *"$svgPackage"* ]] ||
    fail "Depends '$(field Depends)' lacks $svgPackage, which holds Qt's SVG icon engine here"
# Every dependency exists on this release: apt could install the package (simulated, as root or not).
if command -v apt-get >/dev/null && compgen -G "/var/lib/apt/lists/*_Packages*" >/dev/null; then
    apt-get install --simulate --no-install-recommends "$deb" >"$scratch/apt.log" 2>&1 ||
        fail "apt cannot install the package here: $(tail -n 5 "$scratch/apt.log")"
else
    skip "no apt lists: the dependencies were not resolved"
fi

# Each program the tree has sources for, stripped, with its manual page.
programs=()
if [ -f "$source_dir/app/main.cpp" ]; then
    programs+=(vantorel)
else
    skip "vantorel: app/main.cpp does not exist yet"
fi
if compgen -G "$source_dir/tools/vantorel-phone/*.cpp" >/dev/null; then
    programs+=(vantorel-phone)
else
    skip "vantorel-phone: tools/vantorel-phone has no sources yet"
fi
for program in "${programs[@]}"; do
    binary=$root/usr/bin/$program
    if [ ! -x "$binary" ]; then
        fail "/usr/bin/$program is missing"
        continue
    fi
    [[ "$(file -b "$binary")" == *", stripped"* ]] || fail "/usr/bin/$program is not stripped"
    [ -f "$root/usr/share/man/man1/$program.1.gz" ] || fail "no manual page for $program"
done
# dpkg-shlibdeps found the libraries the programs need.
if [ ${#programs[@]} -gt 0 ]; then
    [[ "$(field Depends)" == *libc6* ]] || fail "Depends '$(field Depends)' lacks libc6"
fi
# The SVG plugin, which the tray icons need and dpkg-shlibdeps cannot see.
if [[ " ${programs[*]} " == *" vantorel "* ]]; then
    [[ "$(field Depends)" == *libqt6svg6* ]] || fail "Depends '$(field Depends)' lacks libqt6svg6"
    [[ "$(field Depends)" == *qt6-qpa-plugins* ]] || fail "Depends '$(field Depends)' lacks qt6-qpa-plugins"
fi

# The desktop entry starts the installed program by name and shows the installed icon; its
# reverse-DNS name is the id of the AppStream component that describes it.
app_id=app.vantorel.Vantorel
entry=$root/usr/share/applications/$app_id.desktop
if [ -f "$entry" ]; then
    grep -qx 'Exec=vantorel' "$entry" || fail "the desktop entry's Exec is not 'vantorel'"
    grep -qx 'Icon=vantorel' "$entry" || fail "the desktop entry's Icon is not 'vantorel'"
    if command -v desktop-file-validate >/dev/null; then
        desktop-file-validate "$entry" || fail "desktop-file-validate rejects the desktop entry"
    else
        skip "desktop-file-validate is not installed (desktop-file-utils)"
    fi
else
    fail "/usr/share/applications/$app_id.desktop is missing"
fi
metainfo=$root/usr/share/metainfo/$app_id.metainfo.xml
if [ -f "$metainfo" ]; then
    if command -v appstreamcli >/dev/null; then
        appstreamcli validate --no-net "$metainfo" || fail "appstreamcli rejects the metainfo file"
    else
        fail "appstreamcli is not installed (scripts/install-deps installs appstream)"
    fi
    grep -q "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$metainfo" ||
        fail "the metainfo file does not launch $app_id.desktop"
    grep -q "<release version=\"$version\"" "$metainfo" || fail "the metainfo file has no release $version"
else
    fail "/usr/share/metainfo/$app_id.metainfo.xml is missing"
fi
icon=$root/usr/share/icons/hicolor/scalable/apps/vantorel.svg
if [ -f "$icon" ]; then
    if command -v xmllint >/dev/null; then
        xmllint --noout "$icon" || fail "the icon is not well-formed XML"
    fi
    grep -q '<svg' "$icon" || fail "the icon is not an SVG image"
else
    fail "/usr/share/icons/hicolor/scalable/apps/vantorel.svg is missing"
fi
# The one-colour panel icons, which the desktops that colour them find by name.
for name in vantorel vantorel-connected vantorel-warning; do
    symbolic=$root/usr/share/icons/hicolor/symbolic/apps/$name-symbolic.svg
    if [ -f "$symbolic" ]; then
        grep -q 'fill="currentColor"' "$symbolic" || fail "$name-symbolic.svg does not take the panel's colour"
    else
        fail "/usr/share/icons/hicolor/symbolic/apps/$name-symbolic.svg is missing"
    fi
done
[ -s "$root/usr/share/doc/vantorel/copyright" ] || fail "no copyright file"
gzip -t "$root/usr/share/doc/vantorel/changelog.Debian.gz" 2>/dev/null || fail "no changelog.Debian.gz"

# The installed program runs from where the package put it.
if [ ! -f "$source_dir/app/main.cpp" ]; then
    skip "vantorel --version: app/main.cpp does not exist yet"
elif [ -x "$root/usr/bin/vantorel" ]; then
    if output=$(QT_QPA_PLATFORM=offscreen timeout 20 "$root/usr/bin/vantorel" --version 2>&1); then
        [[ "$output" == *"$version"* ]] || fail "vantorel --version printed '$output', not $version"
    else
        fail "vantorel --version failed: $output"
    fi
fi

# Lintian: warnings are tolerated, errors are not. As root it wants to be told that is intended.
if command -v lintian >/dev/null; then
    lintian_flags=()
    if [ "$(id -u)" -eq 0 ]; then lintian_flags+=(--allow-root); fi
    # Exit status 1 means tags at error level; anything above that, lintian itself failed.
    status=0
    lintian "${lintian_flags[@]}" "$deb" >"$scratch/lintian.log" 2>&1 || status=$?
    cat "$scratch/lintian.log"
    if [ "$status" -gt 1 ]; then
        fail "lintian did not run (exit status $status)"
    elif [ "$status" -eq 1 ] || grep -q '^E: ' "$scratch/lintian.log"; then
        fail "lintian reports errors"
    fi
else
    fail "lintian is not installed (scripts/install-deps installs it)"
fi

if [ "$failures" -gt 0 ]; then
    echo "package: $failures check(s) failed"
    exit 1
fi
echo "package: all checks passed"
