#!/usr/bin/env bash
# Tests kdxctl's bash completion as bash-completion runs it: loaded on demand
# from the installed tree, then asked for the completions of a few command
# lines. The serial devices are a made-up folder (--dev-dir), only listed.
#
#   tools/test-completion.sh DESTDIR     (an installation with a prefix of /usr)
set -euo pipefail
dest=$(realpath "$1")
kdxctl=$dest/usr/bin/kdxctl
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "test-completion: $*" >&2; exit 1; }

[ -r /usr/share/bash-completion/bash_completion ] || fail "bash-completion is not installed"
# Debian's bash-completion loads a program's completion from the
# completions folder of each XDG data folder, by the program's name.
XDG_DATA_DIRS=$dest/usr/share
BASH_COMPLETION_USER_DIR=$tmp/none
# shellcheck disable=SC1091
source /usr/share/bash-completion/bash_completion
__load_completion kdxctl || fail "bash-completion did not find a completion for kdxctl under $dest"
complete -p kdxctl | grep -q -- '-F _kdxctl' || fail "kdxctl's completion: $(complete -p kdxctl)"

# comp WORD...: the completions of the command line made of the words, the
# last being the one completed; one a line, sorted. A word "=" stands for the
# '=' that bash splits --option=value at (no spaces around it).
comp() {
    set +u # as in an interactive shell
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMP_LINE="" prev=""
    local w
    for w in "$@"; do
        if [[ -n $COMP_LINE && $w != "=" && $prev != "=" ]]; then COMP_LINE+=" "; fi
        COMP_LINE+=$w
        prev=$w
    done
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    _kdxctl kdxctl "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    if ((${#COMPREPLY[@]})); then printf '%s\n' "${COMPREPLY[@]}" | sort -u; fi
}
# expect "LINE" WANTED... : exactly these completions (any order).
expect() {
    local line=$1
    shift
    local got want
    # shellcheck disable=SC2086
    if [[ $line == *" " ]]; then got=$(comp $line "") || fail "'$line': the completion failed"
    else got=$(comp $line) || fail "'$line': the completion failed"; fi
    want=$(if (($#)); then printf '%s\n' "$@" | sort -u; fi)
    [ "$got" = "$want" ] || fail "'$line': expected [$(echo $want)], got [$(echo $got)]"
}
# offers "LINE" WORD... : these are among the completions; lacks: they are not.
offers() {
    local line=$1 got w
    shift
    # shellcheck disable=SC2086
    got=$(comp $line) || fail "'$line': the completion failed"
    for w in "$@"; do grep -qxF -- "$w" <<<"$got" || fail "'$line' does not offer $w: [$(echo $got)]"; done
}
lacks() {
    local line=$1 got w
    shift
    # shellcheck disable=SC2086
    got=$(comp $line) || fail "'$line': the completion failed"
    for w in "$@"; do ! grep -qxF -- "$w" <<<"$got" || fail "'$line' offers $w"; done
}

# Commands.
expect "kdxctl " ports read write verify apply show diff export help
expect "kdxctl ve" verify
expect "kdxctl --json " ports read write verify apply show diff export help
expect "kdxctl help " ports read write verify apply show diff export help
expect "kdxctl help ex" export
expect "kdxctl help read " # one command only
expect "kdxctl --port /dev/x w" write

# Options, by command.
offers "kdxctl write --" --no-verify --port --all --json --quiet
offers "kdxctl write --" --rs232
lacks "kdxctl write --" --probe --reader
offers "kdxctl ports --" --probe --json
lacks "kdxctl ports --" --no-verify --all --port
expect "kdxctl show --r" --reader --rs232
expect "kdxctl --jso" --json
offers "kdxctl read --" --output --all
lacks "kdxctl read --" --probe --no-verify --reader

# --port: the made-up folder's serial devices and by-id names, nothing else.
dev=$tmp/dev
mkdir -p "$dev/serial/by-id"
touch "$dev"/{ttyUSB0,ttyUSB1,ttyACM0,ttyS0,ttyS10,tty1,null,console}
ln -s ../../ttyUSB0 "$dev/serial/by-id/usb-KDX_7704_0001-if00-port0"
ln -s ../../ttyUSB9 "$dev/serial/by-id/usb-KDX_7704_0002-if00-port0" # unplugged: not offered
expect "kdxctl --dev-dir $dev read --port " "$dev/ttyUSB0" "$dev/ttyUSB1" "$dev/ttyACM0" \
    "$dev/ttyS0" "$dev/ttyS10" usb-KDX_7704_0001-if00-port0
expect "kdxctl --dev-dir $dev verify a.KDX -p $dev/ttyU" "$dev/ttyUSB0" "$dev/ttyUSB1"
expect "kdxctl --dev-dir $dev write a.KDX --port usb-KDX_7704_0001" usb-KDX_7704_0001-if00-port0
expect "kdxctl --dev-dir $dev ports --port = $dev/ttyA" "$dev/ttyACM0"
expect "kdxctl --dev-dir = $dev -p $dev/ttyS" "$dev/ttyS0" "$dev/ttyS10"
# A by-id folder of its own.
mkdir -p "$tmp/byid"
ln -s "$dev/ttyACM0" "$tmp/byid/usb-Other_Reader-if00"
expect "kdxctl --dev-dir $dev --by-id-dir $tmp/byid read --port usb-" usb-Other_Reader-if00
# A path of one's own (a pseudo-terminal) completes as a file.
offers "kdxctl write a.KDX --port $dev/nu" "$dev/null"

# Setup files for the commands that take one.
mkdir -p "$tmp/work/shop"
touch "$tmp/work"/{till1.KDX,till2.kdx,notes.txt,till3.toml}
cd "$tmp/work"
expect "kdxctl write " shop till1.KDX till2.kdx till3.toml
expect "kdxctl --port /dev/x verify t" till1.KDX till2.kdx till3.toml
expect "kdxctl diff till1.KDX " shop till1.KDX till2.kdx till3.toml
expect "kdxctl read -o " shop till1.KDX till2.kdx notes.txt till3.toml
expect "kdxctl read " # read takes no file
expect "kdxctl --trace " shop till1.KDX till2.kdx notes.txt till3.toml
expect "kdxctl --trace log.txt ve" verify
offers "kdxctl verify --" --trace
cd - >/dev/null

# Every option and command kdxctl --help lists is completed somewhere, and
# every option completed is one kdxctl knows.
help=$("$kdxctl" --help) || fail "kdxctl --help failed"
help_options=$(grep -oE -- '--[a-z][a-z0-9-]+' <<<"$help" | sort -u)
completed=$( (comp kdxctl --
    for c in ports read write verify apply show diff export help; do comp kdxctl "$c" --; done) | sort -u)
for o in $help_options; do
    grep -qxF -- "$o" <<<"$completed" || fail "kdxctl --help lists $o, the completion does not"
done
for o in $completed; do
    grep -qxF -- "$o" <<<"$help_options" || fail "the completion offers $o, which kdxctl --help does not list"
done
commands=$(comp kdxctl "")
help_commands=$(awk '/^Commands:/ { on = 1; next } on && /^$/ { exit } on && /^  [a-z]+( |$)/ { print $1 }' <<<"$help")
[ -n "$help_commands" ] || fail "kdxctl --help lists no commands"
for c in $help_commands; do
    grep -qxF -- "$c" <<<"$commands" || fail "kdxctl --help lists the command $c, the completion does not"
done
# The completion against kdxctl's own table of commands and the options each
# takes: the same commands, and for each exactly its options besides the ones
# every command takes (which must be in the table too).
table=$("$kdxctl" --command-table) || fail "kdxctl --command-table failed"
table_commands=$(awk '$1 != "*" { print $1 }' <<<"$table" | sort)
[ -n "$table_commands" ] || fail "kdxctl --command-table lists no commands"
[ "$(comp kdxctl "")" = "$table_commands" ] ||
    fail "the completion's commands [$(echo $(comp kdxctl ""))] are not kdxctl's [$(echo $table_commands)]"
table_global=$(awk '$1 == "*" { for (i = 2; i <= NF; i++) print $i }' <<<"$table" | sort)
for c in $table_commands; do
    want=$(awk -v c="$c" '$1 == c { for (i = 2; i <= NF; i++) print $i }' <<<"$table" | sort)
    got=$(comp kdxctl "$c" --)
    own=$(grep -vxF -f <(printf '%s\n' $table_global) <<<"$got" || true)
    [ "$own" = "$want" ] ||
        fail "'kdxctl $c --' completes [$(echo $own)] besides the common options; kdxctl's table says [$(echo $want)]"
    for o in $got; do
        grep -qxF -- "$o" <<<"$want"$'\n'"$table_global" || fail "'kdxctl $c --' offers $o, which kdxctl $c does not take"
    done
done
echo "test-completion: all passed"
