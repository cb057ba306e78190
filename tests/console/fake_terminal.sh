#!/bin/sh
# Stands in for an xterm-compatible terminal emulator started on a console's
# pseudo-terminal (master on descriptor 3): records its arguments, sends a window
# id line and one typed line, then copies what the session writes into a file.
dir="$CRT_FAKE_TERMINAL_DIR"
printf '%s\n' "$@" > "$dir/args"
echo $$ > "$dir/pid"
printf '0x2a00001\n' >&3
printf 'typed\r' >&3
exec cat <&3 > "$dir/output"
