#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The reference containers through lkf: each plain file of the vectors encrypts to its container
# byte for byte, and each container decrypts to its plain file under its stored name.
#
#   lkf_vectors.sh [--codepages] VECTORS SCRATCH LKF...
#
# LKF is the command that runs lkf ("wine .../lkf.exe" for the Windows builds). --codepages adds
# the code-page containers, each run under the locale whose ANSI code page is the container's,
# which is how Wine picks the code page a Windows program sees (GetACP, the command line, the
# names of the -A calls).
set -uo pipefail
codepages=false
if [ "${1:-}" = "--codepages" ]; then
    codepages=true
    shift
fi
vectors=$(cd "$1" && pwd)
scratch=$2
shift 2
lkf=("$@")
failures=0
cases=0

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# One case in a fresh folder: plain is copied there under the stored name, as the file the user
# had, and the password is given on standard input as the bytes the code page has for it.
# Runs under the locale in $case_locale when set.
run_case() {
    local plain=$1 stored=$2 password_hex=$3 container=$4
    cases=$((cases + 1))
    local dir=$scratch/case$cases
    rm -rf "$dir" && mkdir -p "$dir/back" || return
    cp "$vectors/$plain" "$dir/$stored"
    local password
    password=$(printf '%s' "$password_hex" | xxd -r -p; printf x)
    password=${password%x}
    local run=(env)
    [ -n "${case_locale:-}" ] && run=(env LC_ALL="$case_locale")
    if ! (cd "$dir" && printf '%s\n' "$password" |
          "${run[@]}" "${lkf[@]}" encrypt --password-stdin "$stored" out.lkf) >"$dir/log" 2>&1; then
        fail "encrypt $plain as '$stored': $(cat "$dir/log")"
    elif ! cmp -s "$dir/out.lkf" "$vectors/$container"; then
        fail "encrypt $plain as '$stored' gives another container than $container"
    fi
    if ! (cd "$dir" && printf '%s\n' "$password" |
          "${run[@]}" "${lkf[@]}" decrypt --password-stdin "$vectors/$container" back/) \
          >"$dir/log" 2>&1; then
        fail "decrypt $container: $(cat "$dir/log")"
    elif ! cmp -s "$dir/back/$stored" "$vectors/$plain"; then
        fail "decrypt $container does not give $plain back as '$stored'"
    fi
    rm -rf "$dir"
}

hex() {
    printf '%s' "$1" | xxd -p | tr -d '\n'
}

mkdir -p "$scratch"
while IFS=$'\t' read -r plain stored password container; do
    [ "$plain" = plain ] && continue
    case_locale="" run_case "$plain" "$stored" "$(hex "$password")" "$container"
done <"$vectors/MANIFEST.tsv"

if $codepages; then
    while IFS=$'\t' read -r container page plain stored _ _ password_bytes; do
        [ "$container" = container ] && continue
        case $page in
            cp1252) case_locale=de_DE.UTF-8 ;;
            cp1251) case_locale=ru_RU.UTF-8 ;;
            cp932) case_locale=ja_JP.UTF-8 ;;
            cp936) case_locale=zh_CN.UTF-8 ;;
            cp949) case_locale=ko_KR.UTF-8 ;;
            cp950) case_locale=zh_TW.UTF-8 ;;
            cp1253) case_locale=el_GR.UTF-8 ;;
            cp1254) case_locale=tr_TR.UTF-8 ;;
            cp1255) case_locale=he_IL.UTF-8 ;;
            cp1256) case_locale=ar_EG.UTF-8 ;;
            cp1258) case_locale=vi_VN.UTF-8 ;;
            *) fail "no locale known for $page"; continue ;;
        esac
        if ! locale -a 2>/dev/null | grep -qix "${case_locale%.UTF-8}.utf8"; then
            fail "the locale $case_locale is missing (scripts/deps --windows makes it)"
            continue
        fi
        # The folder's names are UTF-8 text on this side; Wine shows them in the code page.
        case_locale=$case_locale run_case "codepages/$plain" "$stored" "$password_bytes" \
            "codepages/$container"
    done <"$vectors/codepages/MANIFEST.tsv"
fi

echo "$cases cases, $failures failed"
[ "$failures" -eq 0 ]
