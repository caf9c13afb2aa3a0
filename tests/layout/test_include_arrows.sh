#!/usr/bin/env bash
# The arrows between the libraries hold: each library reaches the headers of the libraries below it
# and none of the others, and no include climbs out of its folder with "..".
#
#   test_include_arrows.sh CXX INCLUDE_FOLDERS SOURCE_ROOT
#
# INCLUDE_FOLDERS has one line per library: its name, then every include folder it compiles with,
# tab-separated (tests/CMakeLists.txt writes it from the targets). For every pair of libraries a
# one-line source including the other's header is preprocessed with the first one's folders: it
# must fail on that very header where no arrow leads, and pass where one does, so a setup that
# breaks every include cannot pass.
set -euo pipefail
cxx=$1 folders=$2 root=$3

# library  a header of it  the libraries it may include from (besides itself)
arrows=$(cat <<'TABLE'
base          vantorel/bytes.hpp                 -
crypto        vantorel/x25519.hpp                base
wire          vantorel/wire_error.hpp            base
input         vantorel/modifier_flags.hpp        wire base
trust         vantorel/trust_store.hpp           crypto base
session       vantorel/session.hpp               trust input crypto wire base
host          vantorel/update_check.hpp          -
platform      platform/wake_notifier.hpp         CORE
inject        inject/input_injector.hpp          platform CORE
server        server/server_model.hpp            inject platform CORE
shell         shell/error_description.hpp        server inject platform CORE
presentation  presentation/approval_prompt.hpp   shell server inject platform CORE
qt            qt/translations.hpp                shell server inject platform CORE
desktop       desktop/qr_image.hpp               presentation qt shell server inject platform CORE
terminal      terminal/terminal_mode.hpp         presentation qt shell server inject platform CORE
TABLE
)
core="base crypto wire input trust session host"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

declare -A header
while read -r lib hdr _; do header[$lib]=$hdr; done <<<"$arrows"

# One job per pair: "<library> <other> <allowed|forbidden>".
while read -r lib _ reach; do
    reach=${reach//CORE/$core}
    for other in "${!header[@]}"; do
        verdict=forbidden
        [[ $other == "$lib" || " $reach " == *" $other "* ]] && verdict=allowed
        echo "$lib $other $verdict"
    done
done <<<"$arrows" >"$work/jobs"

probe() {
    local lib=$1 other=$2 verdict=$3 hdr
    hdr=$(awk -v l="$other" '$1 == l { print $2 }' <<<"$arrows")
    local -a flags=()
    local line
    line=$(grep -P "^vantorel_$lib\t" "$folders") || { echo "FAIL: no include folders for $lib"; return; }
    IFS=$'\t' read -r -a dirs <<<"$line"
    # The compiler's own folders stay where it puts them.
    for dir in "${dirs[@]:1}"; do [[ $dir == /usr/include ]] || flags+=("-I$dir"); done
    local src=$work/$lib-$other.cpp
    printf '#include "%s"\n' "$hdr" >"$src"
    if "$cxx" -std=c++20 -E "${flags[@]}" "$src" -o /dev/null 2>"$src.err"; then
        [[ $verdict == allowed ]] || echo "FAIL: $lib reaches $other's $hdr"
    elif [[ $verdict == allowed ]]; then
        echo "FAIL: $lib cannot include $other's $hdr: $(grep -m 1 error "$src.err")"
    elif ! grep -qE "$hdr'?: No such file|'$hdr' file not found" "$src.err"; then
        echo "FAIL: $lib including $other's $hdr failed for another reason: $(grep -m 1 error "$src.err")"
    fi
}
export -f probe
export arrows cxx folders work

result=$(xargs -P 4 -L 1 bash -c 'probe "$@"' _ <"$work/jobs" | sort)
pairs=$(wc -l <"$work/jobs")
if [[ -n $result ]]; then
    echo "$result"
    echo "include arrows: $(grep -c . <<<"$result") of $pairs pairs wrong"
    exit 1
fi
echo "include arrows: $pairs pairs as drawn ($(grep -c forbidden "$work/jobs") refused)"

# The check that refuses includes climbing out with "..", on a fixture of each kind and on the tree.
check=$root/cmake/check-includes.cmake
mkdir -p "$work/climb/server" "$work/plain"
printf '#include "../shell/app_model.hpp"\n' >"$work/climb/server/a.cpp"
printf '#  include <server/../shell/app_model.hpp>\n' >"$work/climb/server/b.hpp"
printf '#include "server/web_socket_server.hpp"\n// #include "../not/an/include.hpp"\n' >"$work/plain/c.cpp"
if out=$(cmake -DPATHS="$work/climb" -P "$check" 2>&1); then
    echo "FAIL: includes climbing out with .. were let through"
    exit 1
fi
for name in a.cpp b.hpp; do
    grep -q "climb/server/$name" <<<"$out" || { echo "FAIL: $name not named: $out"; exit 1; }
done
cmake -DPATHS="$work/plain" -P "$check"
cmake -DPATHS="$root/app|$root/core" -P "$check"
echo "includes climbing out with .. refused"
