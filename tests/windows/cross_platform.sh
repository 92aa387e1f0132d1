#!/usr/bin/env bash
# The same transfer on Linux and on Windows (under Wine): the Linux tool,
# kavro.dll called by a C host through LoadLibrary, and kavro.exe must make
# byte-identical files and messages, and each must read what the other
# wrote.
#
#   cross_platform.sh <case> <linux kavro> <kavro.exe> <dll host.exe> <kavro.dll> <wine runner>
#
# case: dll-encode   parts and messages of Do_kavro equal the Linux tool's
#       dll-decode   Do_kavro restores Linux parts with the file's time
#       linux-to-windows  Linux parts decoded by kavro.exe with a line lost;
#                    its error report answered by the Linux tool; the
#                    correction applied by kavro.exe
#       windows-to-linux  the same with the roles swapped
#
# The Windows side works in a directory on drive C: of the runner's private
# Wine prefix, so that Do_kavro's message file \kavro.out lands in the
# root of that drive, which this script reads and then puts back as it was.
set -euo pipefail

case_name=$1
linux=$(realpath "$2") win_tool=$(realpath "$3") host=$(realpath "$4") dll=$(realpath "$5")
wine_run=$(realpath "$6")

# Both sides take local time from the system: a POSIX TZ would be read
# differently by the Windows C runtime.
unset TZ

fail() {
    echo "FAIL ($case_name): $*" >&2
    exit 1
}

c_root=$("$wine_run" winepath -u 'C:\' | tr -d '\r')
[ -d "$c_root" ] || fail "drive C: of the Wine prefix not found ($c_root)"
c_root=${c_root%/}
dll_windows=$("$wine_run" winepath -w "$dll" | tr -d '\r')
root_message_file=$c_root/kavro.out

work=$(mktemp -d "$c_root/kavro-cross-XXXXXX")
saved_root_file=""
if [ -e "$root_message_file" ]; then
    saved_root_file=$(mktemp "$c_root/kavro-saved-XXXXXX")
    cp -p "$root_message_file" "$saved_root_file"
fi
cleanup() {
    rm -rf "$work"
    if [ -n "$saved_root_file" ]; then
        mv -f "$saved_root_file" "$root_message_file"
    else
        rm -f "$root_message_file"
    fi
}
trap cleanup EXIT

# Runs a command in a directory; its exit status is checked by the caller.
in_dir() {
    local dir=$1
    shift
    (cd "$dir" && "$@")
}
linux_tool() { in_dir "$1" "$linux" "${@:2}"; }
windows_tool() { in_dir "$1" "$wine_run" "$win_tool" "${@:2}"; }
windows_dll() { in_dir "$1" "$wine_run" "$host" "$dll_windows" "$2" >/dev/null; }

expect_status() {
    local want=$1 what=$2
    shift 2
    local got=0
    "$@" || got=$?
    [ "$got" -eq "$want" ] || fail "$what: exit status $got, expected $want"
}

same_file() {
    cmp -s "$1" "$2" || fail "$3: $1 and $2 differ"
}

same_time() {
    local a b
    a=$(stat -c %Y "$1")
    b=$(stat -c %Y "$2")
    [ "$a" = "$b" ] || fail "$3: modification times differ ($1 $a, $2 $b)"
}

# The text the tool wrote to standard output, with every "\n" as CR LF: what
# Do_kavro's message file holds for the same run.
as_message_file() { perl -pe 's/\n/\r\n/' "$1"; }
# kavro.exe's standard output is a C runtime text stream, which put a CR
# before every line feed; this takes exactly that CR out again.
from_text_stream() { perl -pe 's/\r\n\z/\n/' "$1"; }

# The file to carry: 30000 bytes, every byte value, an even-second time.
mkdir "$work/original"
head -c 30000 /dev/urandom >"$work/original/MyData.bin"
touch -d '2021-06-15 14:30:20' "$work/original/MyData.bin"
PARTS="mydata.p01 mydata.p02 mydata.p03"

fresh() {
    mkdir "$work/$1"
    cp -p "$work/original/MyData.bin" "$work/$1/"
}

linux_parts() {
    fresh linux-parts
    expect_status 0 "Linux encode" linux_tool "$work/linux-parts" MyData.bin -sp 3 >"$work/linux-parts.out"
}

# Drops the 5th data line of part 2 (line 1 is the start line).
lose_a_line() { sed -i '6d' "$1/mydata.p02"; }

case $case_name in
dll-encode)
    linux_parts
    fresh dll-parts
    expect_status 0 "Do_kavro encode" windows_dll "$work/dll-parts" "MyData.bin -sp 3"
    for p in $PARTS; do same_file "$work/linux-parts/$p" "$work/dll-parts/$p" "part files"; done
    [ "$(ls "$work/dll-parts")" = "$(ls "$work/linux-parts")" ] || fail "other files written"
    as_message_file "$work/linux-parts.out" >"$work/expected.out"
    same_file "$work/expected.out" "$root_message_file" "messages in \\kavro.out"
    # kavro.exe writes the same parts and messages too.
    fresh exe-parts
    expect_status 0 "kavro.exe encode" windows_tool "$work/exe-parts" MyData.bin -sp 3 >"$work/exe-parts.raw"
    for p in $PARTS; do same_file "$work/linux-parts/$p" "$work/exe-parts/$p" "part files of kavro.exe"; done
    from_text_stream "$work/exe-parts.raw" >"$work/exe-parts.out"
    same_file "$work/linux-parts.out" "$work/exe-parts.out" "kavro.exe messages"
    ;;
dll-decode)
    linux_parts
    mkdir "$work/linux-decode" "$work/dll-decode"
    for p in $PARTS; do
        cp "$work/linux-parts/$p" "$work/linux-decode/"
        cp "$work/linux-parts/$p" "$work/dll-decode/"
    done
    expect_status 0 "Linux decode" linux_tool "$work/linux-decode" mydata >"$work/linux-decode.out"
    expect_status 0 "Do_kavro decode" windows_dll "$work/dll-decode" "mydata"
    same_file "$work/original/MyData.bin" "$work/dll-decode/MyData.bin" "restored file"
    same_time "$work/original/MyData.bin" "$work/dll-decode/MyData.bin" "restored file"
    same_time "$work/linux-decode/MyData.bin" "$work/dll-decode/MyData.bin" "restored files"
    as_message_file "$work/linux-decode.out" >"$work/expected.out"
    same_file "$work/expected.out" "$root_message_file" "messages in \\kavro.out"
    ;;
linux-to-windows)
    linux_parts
    mkdir "$work/receiver" "$work/linux-receiver"
    for p in $PARTS; do
        cp "$work/linux-parts/$p" "$work/receiver/"
        cp "$work/linux-parts/$p" "$work/linux-receiver/"
    done
    lose_a_line "$work/receiver"
    lose_a_line "$work/linux-receiver"
    expect_status 11 "kavro.exe decode" windows_tool "$work/receiver" mydata >/dev/null
    expect_status 11 "Linux decode" linux_tool "$work/linux-receiver" mydata >/dev/null
    same_file "$work/linux-receiver/mydata.err" "$work/receiver/mydata.err" "error reports"
    same_file "$work/linux-receiver/mydata.kmf" "$work/receiver/mydata.kmf" "metafiles"
    cp "$work/receiver/mydata.err" "$work/linux-parts/"
    expect_status 0 "Linux correction" linux_tool "$work/linux-parts" mydata.err >/dev/null
    cp "$work/linux-parts/mydata.cor" "$work/receiver/"
    expect_status 0 "kavro.exe applies the correction" windows_tool "$work/receiver" mydata >/dev/null
    same_file "$work/original/MyData.bin" "$work/receiver/MyData.bin" "restored file"
    same_time "$work/original/MyData.bin" "$work/receiver/MyData.bin" "restored file"
    ;;
windows-to-linux)
    fresh sender
    expect_status 0 "kavro.exe encode" windows_tool "$work/sender" MyData.bin -sp 3 >/dev/null
    mkdir "$work/receiver"
    for p in $PARTS; do cp "$work/sender/$p" "$work/receiver/"; done
    lose_a_line "$work/receiver"
    expect_status 11 "Linux decode" linux_tool "$work/receiver" mydata >/dev/null
    cp "$work/receiver/mydata.err" "$work/sender/"
    expect_status 0 "kavro.exe correction" windows_tool "$work/sender" mydata.err >/dev/null
    # The Linux tool answers the same report with the same correction file.
    fresh linux-sender
    cp "$work/receiver/mydata.err" "$work/linux-sender/"
    expect_status 0 "Linux correction" linux_tool "$work/linux-sender" mydata.err >/dev/null
    same_file "$work/linux-sender/mydata.cor" "$work/sender/mydata.cor" "correction files"
    cp "$work/sender/mydata.cor" "$work/receiver/"
    expect_status 0 "Linux applies the correction" linux_tool "$work/receiver" mydata >/dev/null
    same_file "$work/original/MyData.bin" "$work/receiver/MyData.bin" "restored file"
    same_time "$work/original/MyData.bin" "$work/receiver/MyData.bin" "restored file"
    ;;
*)
    fail "unknown case"
    ;;
esac
echo "$case_name: passed"
