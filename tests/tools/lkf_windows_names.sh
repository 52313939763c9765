#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# lkf.exe with the names of double-byte code pages and with long paths, under the locale whose
# ANSI code page is the name's (Wine takes it from the locale):
#
#   lkf_windows_names.sh SCRATCH LKF...
#
#   - a name whose characters end in 0x5C, the byte of '\', is one name: it is read, stored
#     whole, and restored whole into a folder;
#   - what lkf.exe says goes out in the ANSI code page when redirected (no \xNN escapes, no
#     UTF-8), and as the console's own characters on a console;
#   - a password piped in whose bytes are no text of the code page is refused;
#   - a path beyond MAX_PATH is read and written; a name longer than Windows takes is said to be
#     too long before anything is done.
set -uo pipefail
mkdir -p "$1"
scratch=$(cd "$1" && pwd)
shift
lkf=("$@")
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
command -v script >/dev/null || { echo "lkf_windows_names.sh: script(1) is missing (bsdutils)" >&2; exit 1; }

# The text as the code page has it, with the line ends of Windows' C run-time.
in_page() {
    printf '%s' "$2" | iconv -f UTF-8 -t "$1" | sed 's/$/\r/'
}

# locale, code page, name, its bytes in the code page
names=(
    "ja_JP cp932 表示.txt 955c8ea62e747874"
    "ja_JP cp932 ソフト表 835c83748367955c"
    "zh_TW cp950 機密文件_許功.txt bef7b14ba4e5a5f35fb35ca55c2e747874"
    "zh_TW cp950 許功 b35ca55c"
    "zh_CN cp936 文件乗 cec4bcfe815c"
)
for row in "${names[@]}"; do
    read -r language page name bytes <<<"$row"
    if ! locale -a 2>/dev/null | grep -qix "$language.utf8"; then
        fail "the locale $language.UTF-8 is missing (scripts/deps --windows makes it)"
        continue
    fi
    dir=$scratch/$page-$bytes
    rm -rf "$dir" && mkdir -p "$dir/out" "$dir/back" && cd "$dir" || exit 1
    printf 'content of %s' "$name" >"$name"
    run=(env LC_ALL="$language.UTF-8" "${lkf[@]}")

    printf 'secret12\n' | "${run[@]}" encrypt --password-stdin "$name" 'out\' >out.log 2>err.log
    status=$?
    if [ $status -ne 0 ] || [ ! -f "out/$name.lkf" ]; then
        fail "$page: encrypt $name ended with $status: $(iconv -f "$page" -t UTF-8 err.log)"
        continue
    fi
    cmp -s err.log <(in_page "$page" "lkf: wrote out\\$name.lkf"$'\n') ||
        fail "$page: encrypt of $name says: $(od -c err.log | head -5)"

    "${run[@]}" info "out\\$name.lkf" >info.log 2>&1
    grep -qaF "$(printf 'stored name     "%s" (%s)' "$name" "$page" | iconv -f UTF-8 -t "$page")" info.log ||
        fail "$page: info shows no stored name \"$name\" in $page: $(od -c info.log | head -12)"
    spaced=$(printf '%s' "$bytes" | sed 's/../& /g; s/ $//' | tr a-f A-F)
    grep -qaF "name bytes      $spaced" info.log || fail "$page: info shows other bytes than $spaced"

    printf 'secret12\n' | "${run[@]}" decrypt --password-stdin "out\\$name.lkf" 'back\' >out.log 2>err.log
    status=$?
    if [ $status -ne 0 ] || ! cmp -s "back/$name" "$name"; then
        fail "$page: decrypt into a folder ended with $status, $(ls back): $(iconv -f "$page" -t UTF-8 err.log)"
    fi
    cmp -s err.log <(in_page "$page" "lkf: wrote back\\$name"$'\n') ||
        fail "$page: decrypt of $name says: $(od -c err.log | head -5)"

    # On a console the characters themselves, which the terminal shows in its own encoding.
    printf -v command '%q ' "${run[@]}" info "out\\$name.lkf"
    timeout 120 script -qfec "$command" screen >/dev/null 2>&1
    sed 's/\x1b\[[0-9;?]*[a-zA-Z]//g' screen | tr -d '\r' | grep -qF "stored name     \"$name\" ($page)" ||
        fail "$page: the console shows no stored name \"$name\": $(sed 's/\x1b\[[0-9;?]*[a-zA-Z]//g' screen | tr -d '\r' | head -8)"
    cd "$scratch" && rm -rf "$dir"
done

dir=$scratch/long
rm -rf "$dir" && mkdir -p "$dir" && cd "$dir" || exit 1
printf 'a plain file' >a.txt
# A password whose bytes are no text of cp932 (a lead byte before a space) is no password of it.
printf 'secret12\n' | env LC_ALL=ja_JP.UTF-8 "${lkf[@]}" encrypt --password-stdin a.txt a.lkf >/dev/null 2>&1
printf '\x81 abcd\n' | env LC_ALL=ja_JP.UTF-8 "${lkf[@]}" check --password-stdin a.lkf >out.log 2>err.log
status=$?
[ $status -eq 1 ] || fail "a password of no text of cp932 ended with $status"
grep -q 'the password cannot be that of a container written in cp932: it is no text in cp932, the ANSI code page of this system' err.log ||
    fail "a password of no text of cp932: $(cat err.log)"

# Three folders of 100 characters: the files in them have paths of more than 300.
deep=$(printf 'f%.0s' {1..100})/$(printf 'g%.0s' {1..100})/$(printf 'h%.0s' {1..100})
mkdir -p "$deep" && cp a.txt "$deep/表示.txt"
typed=${deep//\//\\}
printf 'secret12\n' | env LC_ALL=ja_JP.UTF-8 "${lkf[@]}" encrypt --password-stdin "$typed\\表示.txt" "$typed\\" >out.log 2>err.log ||
    fail "encrypt in a path of more than 300 characters: $(iconv -f cp932 -t UTF-8 err.log)"
printf 'secret12\n' | env LC_ALL=ja_JP.UTF-8 "${lkf[@]}" decrypt --password-stdin "$typed\\表示.txt.lkf" "$typed\\back.txt" >out.log 2>err.log ||
    fail "decrypt in a path of more than 300 characters: $(iconv -f cp932 -t UTF-8 err.log)"
cmp -s "$deep/back.txt" a.txt || fail "a long path does not give the file back"

# 256 characters are one too many for a name on Windows, whatever the path.
long=$(printf 'x%.0s' {1..256})
printf 'secret12\n' | "${lkf[@]}" encrypt --password-stdin a.txt "$long" >out.log 2>err.log
status=$?
[ $status -eq 1 ] || fail "a destination name of 256 characters ended with $status"
cmp -s err.log <(in_page cp1252 "lkf: cannot write $long: the name is too long for this system"$'\n') ||
    fail "a destination name of 256 characters: $(cat err.log)"
printf 'secret12\n' | "${lkf[@]}" encrypt --password-stdin "$long" a2.lkf >out.log 2>err.log
cmp -s err.log <(in_page cp1252 "lkf: cannot read $long: the name is too long for this system"$'\n') ||
    fail "a source name of 256 characters: $(cat err.log)"
[ "$(ls)" = "$(printf '%s\n' a.lkf a.txt err.log ffff*  out.log)" ] || fail "files were left: $(ls)"
cd "$scratch" && rm -rf "$dir"

echo "$failures failed"
[ "$failures" -eq 0 ]
