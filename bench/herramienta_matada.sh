#!/bin/bash
# Stands in for gbak and gfix in bench/kill_soak (installed under both names). Every call must go
# through the server: a gfix whose database is not "127.0.0.1:…" or a gbak without "-se" is counted
# in "embebidas" and run untouched (an embedded tool is never killed: its shared memory could wedge
# the server). Otherwise, one call in two runs the real tool and kills it with SIGKILL after a
# random 0 to 400 ms, counted in "muertes" by step when the tool was still running.
dir=$(cd "$(dirname "$0")" && pwd)
herramienta=$(basename "$0")
real=/usr/bin/$herramienta
ultimo=""
paso=""
por_servidor=0
for a in "$@"; do
  ultimo=$a
  case "$a" in
    -shut) paso=fuera_de_linea ;;
    -online) paso=en_linea ;;
    -v) paso=validacion ;;
    -b) paso=respaldo ;;
    -c) paso=restauracion ;;
    -se) por_servidor=1 ;;
  esac
done
[ "$herramienta" = gfix ] && [ "${ultimo#127.0.0.1:}" != "$ultimo" ] && por_servidor=1
echo "$paso" >> "$dir/llamadas"
IFS= read -r password
if [ "$por_servidor" != 1 ]; then
  echo "$herramienta $paso" >> "$dir/embebidas"
  printf '%s\n' "$password" | "$real" "$@"
  exit $?
fi
if [ $((RANDOM % 2)) = 0 ]; then
  printf '%s\n' "$password" | "$real" "$@"
  exit $?
fi
printf '%s\n' "$password" | "$real" "$@" &
hijo=$!
sleep "0.$(printf '%03d' $((RANDOM % 400)))"
if kill -KILL "$hijo" 2>/dev/null; then echo "$paso" >> "$dir/muertes"; fi
wait "$hijo"
