#!/bin/bash
# Stands in for gbak and gfix in bench/kill_soak (installed under both names). Every call must go
# through the server: a gfix whose database is not "127.0.0.1:…" or a gbak without "-se" is counted
# in "embebidas" and run untouched (an embedded tool is never killed: its shared memory could wedge
# the server). Otherwise, one call in two runs the real tool and kills it with SIGKILL after a
# random 0 to 400 ms (a restore, one time in two, within its first 100 ms), counted in "muertes" by
# step when the tool was still running. With the file "matar_programa" next to it, one call in four
# of the others kills the program instead, 0 to 30 ms after the tool ends, while the program moves
# the original aside, renames the restore into place or puts a database online; counted in
# "muertes" as "programa_<step>". With the file "sin_muertes" next to it, nothing is killed.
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
# Each call and each kill with its time, for the soak's evidence of a round that went wrong.
anotar() { echo "$(date +%H:%M:%S.%N) $$ $herramienta $paso ${ultimo##*/} $*" >> "$dir/registro"; }
anotar inicio
IFS= read -r password
# With the file "usuarios_erp" next to it, the ERP users of bench/usuarios_erp leave for the offline
# step (which refuses to start while anybody is attached) and come back as soon as it ends.
if [ "$paso" = fuera_de_linea ] && [ -f "$dir/usuarios_erp" ]; then
  bd=${ultimo#127.0.0.1:}
  nombre=${bd##*/}
  nombre=${nombre%.fdb}
  salir=${bd%/*}/.erp_salir_$nombre
  : >"$salir"
  trap 'rm -f "$salir"' EXIT
  trap 'rm -f "$salir"; exit 143' TERM
  for _ in $(seq 1 500); do
    [ -f "${bd%/*}/.erp_fuera_$nombre" ] && break
    sleep 0.01
  done
fi
if [ "$por_servidor" != 1 ]; then
  echo "$herramienta $paso" >> "$dir/embebidas"
  printf '%s\n' "$password" | "$real" "$@"
  exit $?
fi
if [ -f "$dir/sin_muertes" ] || [ $((RANDOM % 2)) = 0 ]; then
  if [ ! -f "$dir/sin_muertes" ] && [ -f "$dir/matar_programa" ] && [ $((RANDOM % 4)) = 0 ]; then
    # The killer leaves this process group before the tool runs: the program kills what is left
    # in a tool's group once the tool has ended. The file "disparo" starts its clock.
    disparo=$dir/disparo.$$
    setsid bash -c 'while [ ! -f "$4" ] && kill -0 "$1" 2>/dev/null; do sleep 0.005; done; rm -f "$4"
        sleep "0.0$(printf "%02d" $((RANDOM % 30)))"; kill -KILL "$1" 2>/dev/null && echo "programa_$2" >> "$3" &&
        echo "$(date +%H:%M:%S.%N) programa $1 muerto tras $2" >> "$5"' \
      _ "$PPID" "$paso" "$dir/muertes" "$disparo" "$dir/registro" </dev/null >/dev/null 2>&1 &
    printf '%s\n' "$password" | "$real" "$@"
    s=$?
    : >"$disparo"
    exit $s
  fi
  printf '%s\n' "$password" | "$real" "$@"
  exit $?
fi
printf '%s\n' "$password" | "$real" "$@" &
hijo=$!
espera=$((RANDOM % 400))
[ "$paso" = restauracion ] && [ $((RANDOM % 2)) = 0 ] && espera=$((RANDOM % 100))
sleep "0.$(printf '%03d' "$espera")"
if kill -KILL "$hijo" 2>/dev/null; then echo "$paso" >> "$dir/muertes"; anotar muerta; fi
wait "$hijo"
