#!/bin/bash
# Stands in for gbak and gfix (installed under both names in a test's folder) and calls the real
# tool, except at the one step named in the file "accion" next to it, where it injects a fault once:
#   <paso> <accion>
# paso: offline | validacion1 | respaldo | restauracion | validacion2 | online
# accion: fallar (exit 1 with a message on stderr, the real tool is not run)
#         kill9_antes | term_antes (signal the program, then run the real tool; for kill9_antes its
#                                   pid, which outlives the program, goes to the file "huerfano")
#         term_despues (run the real tool, then signal the program)
#         kill9_despues (run the real tool, then kill the program)
#         kill9_solo (kill the program; the real tool is not run)
#         quitar_gbak (run the real tool, then remove the gbak stand-in)
#         quitar_logs (run the real tool, then remove the folder "logs" next to this one)
dir=$(cd "$(dirname "$0")" && pwd)
herramienta=$(basename "$0")
real=/usr/bin/$herramienta

paso=""
case "$herramienta" in
  gfix)
    for a in "$@"; do
      case "$a" in
        -shut) paso=offline ;;
        -online) paso=online ;;
        -v)
          n=$(( $(cat "$dir/validaciones" 2>/dev/null || echo 0) + 1 ))
          echo "$n" > "$dir/validaciones"
          paso=validacion$n ;;
      esac
    done ;;
  gbak)
    for a in "$@"; do
      case "$a" in
        -b) paso=respaldo ;;
        -c) paso=restauracion ;;
      esac
    done ;;
esac
echo "$paso" >> "$dir/pasos"

accion=""
if [ -f "$dir/accion" ]; then
  read -r paso_elegido accion_elegida < "$dir/accion"
  if [ "$paso_elegido" = "$paso" ]; then
    accion=$accion_elegida
    rm -f "$dir/accion"
  fi
fi

case "$accion" in
  fallar)
    echo "falla inyectada en $paso" >&2
    exit 1 ;;
  kill9_antes)
    echo $$ > "$dir/huerfano"
    kill -KILL "$PPID"
    exec "$real" "$@" ;;
  kill9_solo)
    kill -KILL "$PPID"
    exit 1 ;;
  term_antes)
    kill -TERM "$PPID"
    exec "$real" "$@" ;;
  term_despues)
    "$real" "$@"
    s=$?
    kill -TERM "$PPID"
    exit $s ;;
  kill9_despues)
    "$real" "$@"
    s=$?
    kill -KILL "$PPID"
    exit $s ;;
  quitar_gbak)
    "$real" "$@"
    s=$?
    rm -f "$dir/gbak"
    exit $s ;;
  quitar_logs)
    "$real" "$@"
    s=$?
    rm -rf "$dir/../logs"
    exit $s ;;
esac
exec "$real" "$@"
