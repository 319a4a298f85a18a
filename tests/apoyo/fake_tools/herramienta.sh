#!/bin/sh
# Stands in for gbak or gfix (copied under either name). Records its arguments, one per line, in
# <name>.args and the line it reads on standard input in <name>.stdin, then behaves as the files
# next to it say: <name>.espera (seconds to sleep), <name>.salida and <name>.error (copied to
# standard output and standard error), <name>.status (exit status, default 0), <name>.crea_ultimo
# (creates its last argument, as a backup's output file).
dir=$(dirname "$0")
n=$(basename "$0")
: > "$dir/$n.args"
for a in "$@"; do printf '%s\n' "$a" >> "$dir/$n.args"; done
IFS= read -r linea
printf '%s' "$linea" > "$dir/$n.stdin"
if [ -f "$dir/$n.espera" ]; then sleep "$(cat "$dir/$n.espera")"; fi
if [ -f "$dir/$n.salida" ]; then cat "$dir/$n.salida"; fi
if [ -f "$dir/$n.error" ]; then cat "$dir/$n.error" >&2; fi
if [ -f "$dir/$n.crea_ultimo" ]; then for a in "$@"; do :; done; : > "$a"; fi
if [ -f "$dir/$n.status" ]; then exit "$(cat "$dir/$n.status")"; fi
exit 0
