#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# lkf on a console, the way a user types at it: on a pseudo-terminal of its own (script(1)),
# which Wine makes the console of a Windows program and which turns a typed Ctrl-C into the
# console's Ctrl-C event.
#
#   lkf_console.sh VECTORS SCRATCH LKF...
#
#   - the password prompt shows no typed character and asks twice to encrypt;
#   - Ctrl-C while a decrypt writes ends the run as the console's own handler would (Windows:
#     0xC000013A, 58 as an exit status here, or now and then 130), with the partial plain output overwritten with
#     zeros to its end, as seen through a hard link kept to it, and removed.
set -uo pipefail
vectors=$(cd "$1" && pwd)
mkdir -p "$2"
scratch=$(cd "$2" && pwd)
shift 2
lkf=("$@")
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
command -v script >/dev/null || { echo "lkf_console.sh: script(1) is missing (bsdutils)" >&2; exit 1; }

# Runs lkf ARGS... on a terminal, fed by the commands on standard input; the screen goes to
# $dir/screen, the exit status is returned.
on_terminal() {
    local command
    printf -v command '%q ' "${lkf[@]}" "$@"
    timeout 120 script -qfec "$command" "$dir/screen" >/dev/null 2>&1
}

# The screen as text: without the terminal's control sequences and carriage returns.
screen_text() {
    sed 's/\x1b\[[0-9;?]*[a-zA-Z]//g' "$dir/screen" | tr -d '\r'
}

# Waits until the screen shows the n-th prompt (up to 30 seconds): what is typed before it would
# be taken, and shown, while echo is still on.
prompted() {
    local n=$1
    for _ in $(seq 1 3000); do
        [ "$(screen_text 2>/dev/null | grep -o 'assword:' | wc -l)" -ge "$n" ] && return 0
        sleep 0.01
    done
    return 1
}

dir=$scratch/prompt
rm -rf "$dir" && mkdir -p "$dir" && cd "$dir" || exit 1
cp "$vectors/a.txt" .
rm -f "$dir/screen"
(prompted 1; printf 'abcd\r'; prompted 2; printf 'abcd\r'; sleep 2) | on_terminal encrypt a.txt made.lkf
status=$?
[ $status -eq 0 ] || fail "encrypt at the prompt ended with $status: $(screen_text)"
cmp -s made.lkf "$vectors/a.txt.lkf" || fail "the typed password gave another container"
screen_text | grep -q 'Repeat password:' || fail "no second prompt: $(screen_text)"
screen_text | grep -q 'abcd' && fail "the typed password was shown: $(screen_text)"

dir=$scratch/interrupt
rm -rf "$dir" && mkdir -p "$dir" && cd "$dir" || exit 1
# Patterned, never zero, so that any byte of it left in the output shows.
yes 'PellixLock plain text, every byte of which is to be wiped. ' | head -c $((256 << 20)) >big
printf 'abcd\n' | "${lkf[@]}" encrypt --password-stdin big big.lkf >/dev/null 2>&1 ||
    fail "cannot make the container to interrupt"
rm -f big
rm -f "$dir/screen"
{
    prompted 1
    printf 'abcd\r'
    # Once the output holds plain text: a hard link keeps its content in sight, then Ctrl-C.
    for _ in $(seq 1 3000); do
        part=$(ls .lkf-*.part 2>/dev/null | head -1)
        if [ -n "$part" ] && [ "$(stat -c %s "$part" 2>/dev/null || echo 0)" -gt 0 ]; then
            ln "$part" kept 2>/dev/null
            break
        fi
        sleep 0.005
    done
    printf '\003'
    sleep 5
} | on_terminal decrypt big.lkf big
status=$?
if [ ! -e kept ]; then
    echo "lkf_console.sh: the decrypt ended before its output could be seen; not checked" >&2
elif [ "$(stat -c %s big 2>/dev/null || echo 0)" -eq $((256 << 20)) ] &&
    ! ls .lkf-*.part >/dev/null 2>&1; then
    # The whole file was in place before the Ctrl-C reached the process, which then ends with 0,
    # or, caught while Wine takes it down, by the signal itself (130).
    [ $status -eq 0 ] || [ $status -eq 58 ] || [ $status -eq 130 ] ||
        fail "a Ctrl-C after the decrypt ended it with $status"
    echo "lkf_console.sh: Ctrl-C came after the decrypt was done; not checked" >&2
else
    # The console's handler ends it with 0xC000013A (58). On a loaded machine Wine now and then
    # reports the same end as the terminal's SIGINT (130): the clean-up checked below has run all
    # the same, as nothing but lkf wipes and removes its output.
    [ $status -eq 58 ] || [ $status -eq 130 ] ||
        fail "Ctrl-C ended the decrypt with $status, not 0xC000013A: $(screen_text)"
    [ -e big ] && fail "the interrupted output is at its destination"
    ls .lkf-*.part >/dev/null 2>&1 && fail "the temporary output was left"
    size=$(stat -c %s kept)
    [ "$size" -gt 0 ] || fail "the partial output was cut instead of wiped"
    cmp -s -n "$size" kept /dev/zero || fail "plain text is left in the partial output"
fi

rm -rf "$scratch/prompt" "$scratch/interrupt"
echo "$failures failed"
[ "$failures" -eq 0 ]
