#!/bin/bash
# Stands in for gbak and gfix (installed under both names in a test's folder) and calls the real
# tool, except at a step named in the file "accion" next to it, where it injects a fault once (one
# line per fault):
#   <paso> <accion> [<empresa>]
# paso: offline | validacion1 | respaldo | restauracion | validacion2 | online
# empresa: only that company's step (cycles may run side by side); any company's when absent. Each
# call also appends "<empresa> <paso>" to the file "pasos_empresas".
# accion: fallar (exit 1 with a message on stderr, the real tool is not run)
#         kill9_antes | term_antes (signal the program, then run the real tool; for kill9_antes its
#                                   pid, which outlives the program, goes to the file "huerfano")
#         term_durante (start the real tool, signal the program once the tool's output file has
#                       data, i.e. while the server is working)
#         term_despues (run the real tool, then signal the program)
#         kill9_despues (run the real tool, then kill the program)
#         kill9_solo (kill the program; the real tool is not run)
#         kill9_y_pausar (kill the program, note this stand-in's pid in "huerfano", then wait for the
#                         file "continuar" next to it before running the real tool: a dead run's
#                         tool whose request would land whenever it gets to it)
#         quitar_gbak (run the real tool, then remove the gbak stand-in)
#         esperar_despues (run the real tool, then wait 3 seconds: a long step to watch)
#         borrar_salida_y_fallar (remove the tool's output file and fail, as the server does with
#                                 the file of a failed backup)
#         pausar (wait for the file "continuar" next to it, then run the real tool)
# With a file "registrar_entorno" next to it, each call appends its environment and the program's
# core-file limit to the file "entorno". With a file "medir_respaldos" next to it, each backup
# without a fault appends "<empresa> <start> <end>" (nanoseconds) to the file "respaldos".
#         limitar_log (run the real tool, then limit the program's file size to what the log file in
#                      the folder "logs" next to this one holds, so that its next line fails)
#         fallar_y_ocupar (as fallar, and leave a non-empty folder at the path named in the file
#                          "ocupar" next to it, or else at the last argument's, so that nothing can
#                          be renamed to it)
#         rechazar_una_vez (fail as the server does when it refuses the tool's attachment at its start:
#                           "database <path> shutdown"; the real tool runs on the next call)
#         llenar_antes | llenar_despues (fill the file system of the path named in the file "llenar"
#                                        next to it with that file, before or after the real tool)
#         borrar_bd_despues (run the real tool, then delete its last argument)
#         enlazar_salida_despues (run the real tool, then leave at its last argument a symbolic link
#                                 to what it wrote: the server reads through it, the program does not)
#         solo_lectura_despues (run the real tool, then bind-mount the folder named in the file
#                               "solo_lectura" next to it over itself, read-only)
#         fallar_sin_utf8 (exit 1 with a message on stderr that is not UTF-8)
#         reponer_gbak (run the real tool, then put back the gbak stand-in quitar_gbak removed)
#         fechar_despues (run the real tool, then give its output file the modification time in
#                         seconds in the file "fecha" next to it: a backup written within the same
#                         second as an earlier one, as the program tells the time a backup was written)
#         lectura_escritura_antes (undo solo_lectura_despues's mount, then run the real tool)
#         sesion_sysdba_antes (attach an isql session as SYSDBA to the last argument, which records in
#                              the file "sesion.log" the company and the file it reached, commits
#                              row 900001, stays 3 seconds (or the seconds in the file "permanencia"
#                              next to it) and commits row 900002, both as the company's rows; then
#                              run the real tool)
#         sesion_sysdba_y_fallar (as sesion_sysdba_antes, but fail as fallar a second later instead of
#                                 running the real tool)
#         colgar_antes | colgar_despues (hang, without running the real tool or after it, until the
#                                        program stops the tool at its time limit)
#         detener_servidor_despues (run the real tool, then stop the Firebird server with SIGSTOP;
#                                   a background job of its own continues it 12 seconds later (or
#                                   the seconds in the file "detencion"), and the test continues it
#                                   as well)
#         detener_servidor_antes (stop the Firebird server with SIGSTOP, have a background job of its
#                                 own continue it after the seconds in the file "detencion" next to
#                                 it (30 when absent), then run the real tool: a server that stalls
#                                 the step; only beside a private server)
dir=$(cd "$(dirname "$0")" && pwd)
herramienta=$(basename "$0")
real=/usr/bin/$herramienta

# The company whose file the step works on: the last argument's name without the cycle's endings.
empresa=""
for a in "$@"; do empresa=$a; done
empresa=${empresa##*/}
empresa=${empresa%.tmp}
empresa=${empresa%.fbk}
empresa=${empresa%.fdb}
# A cycle's hidden file: ".{empresa}{ending}.{identity}".
if [ "${empresa#.}" != "$empresa" ]; then empresa=${empresa#.}; empresa=${empresa%.*}; fi
for fin in _ANT_TEMP_ZTS _RESTAURADA_TEMP_ZTS _MANTENIMIENTO; do empresa=${empresa%"$fin"}; done

paso=""
case "$herramienta" in
  gfix)
    for a in "$@"; do
      case "$a" in
        -shut) paso=offline ;;
        -online) paso=online ;;
        -v)
          # Counted per company: cycles side by side validate at the same time.
          n=$(( $(grep -cxF -- "$empresa" "$dir/validaciones" 2>/dev/null) + 1 ))
          echo "$empresa" >> "$dir/validaciones"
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
echo "$empresa $paso" >> "$dir/pasos_empresas"
if [ -f "$dir/registrar_entorno" ]; then
  { env; grep '^Max core file size' "/proc/$PPID/limits"; } >> "$dir/entorno"
fi

# The file "accion" may hold several lines; the first one for this step is used and removed, under
# a lock, since tools of cycles side by side read it at the same time.
accion=""
exec 9>>"$dir/accion.candado"
flock 9
if [ -f "$dir/accion" ]; then
  resto=""
  while read -r paso_elegido accion_elegida empresa_elegida; do
    if [ -z "$accion" ] && [ "$paso_elegido" = "$paso" ] &&
       { [ -z "$empresa_elegida" ] || [ "$empresa_elegida" = "$empresa" ]; }; then
      accion=$accion_elegida
    else
      resto+="$paso_elegido $accion_elegida${empresa_elegida:+ $empresa_elegida}"$'\n'
    fi
  done < "$dir/accion"
  if [ -n "$resto" ]; then printf '%s' "$resto" > "$dir/accion"; else rm -f "$dir/accion"; fi
fi
exec 9>&-

# The program writes the password to the tool's standard input right after starting it; it is read
# before the program is signalled, or the real tool would start without it and never do the work.
real_con_password() {
  printf '%s\n' "$password" | "$real" "$@"
}
ultimo() { local a; for a in "$@"; do :; done; printf '%s' "$a"; }

llenar() {
  dd if=/dev/zero of="$(cat "$dir/llenar")" bs=64k >/dev/null 2>&1
  sync
}

# Stops the Firebird server with SIGSTOP, if one runs, and has a job in a session of its own continue
# it after the seconds in the file "detencion" (else $1). Returns 1 when no server runs.
detener_servidor() {
  local servidor detencion
  servidor=$(pgrep -x --ns $$ --nslist pid,net firebird | head -n 1)
  [ -n "$servidor" ] || return 1
  detencion=$(cat "$dir/detencion" 2>/dev/null || echo "$1")
  kill -STOP "$servidor"
  setsid bash -c 'sleep "$2"; kill -CONT "$1"' _ "$servidor" "$detencion" </dev/null >/dev/null 2>&1 &
}

case "$accion" in
  rechazar_una_vez)
    # The server names the file, not the connection string.
    bd=$(ultimo "$@")
    echo "database ${bd#127.0.0.1:} shutdown" >&2
    exit 1 ;;
  llenar_antes)
    llenar
    exec "$real" "$@" ;;
  llenar_despues)
    "$real" "$@"
    s=$?
    llenar
    exit $s ;;
  borrar_bd_despues)
    "$real" "$@"
    s=$?
    destino=$(ultimo "$@")
    rm -f "${destino#127.0.0.1:}"
    exit $s ;;
  enlazar_salida_despues)
    "$real" "$@"
    s=$?
    salida=$(ultimo "$@")
    mv "$salida" "$salida.enlazado" && ln -s "$salida.enlazado" "$salida"
    exit $s ;;
  solo_lectura_despues)
    "$real" "$@"
    s=$?
    carpeta=$(cat "$dir/solo_lectura")
    mount --bind "$carpeta" "$carpeta" && mount -o remount,bind,ro "$carpeta"
    exit $s ;;
  sesion_sysdba_antes | sesion_sysdba_y_fallar)
    IFS= read -r password
    # A session of its own, away from this tool's process group and pipes, which the program ends.
    # It first records what it reached ("llegada <file> <company> <MON$DATABASE_NAME>"), then writes
    # rows that carry its company.
    permanencia=$(cat "$dir/permanencia" 2>/dev/null || echo 3)
    bd=$(ultimo "$@")
    setsid bash -c '{
        echo "SET HEADING OFF;"
        printf "%s\n" "SELECT '"'"'llegada $5 '"'"' || CAST(EMPRESA AS VARCHAR(100) CHARACTER SET NONE) || '"'"' '"'"' || CAST(MON\$DATABASE_NAME AS VARCHAR(1000) CHARACTER SET NONE) FROM IDENTIDAD CROSS JOIN MON\$DATABASE;"
        echo "INSERT INTO DATOS (ID, TEXTO) VALUES (900001, '"'"'erp $4'"'"'); COMMIT;"
        sleep "$6"
        echo "INSERT INTO DATOS (ID, TEXTO) VALUES (900002, '"'"'erp $4'"'"'); COMMIT;"
      } | /usr/bin/isql-fb -q -user SYSDBA -password "$1" "$2" >"$3" 2>&1' _ \
      "$password" "$bd" "$dir/sesion.log" "$empresa" "${bd#127.0.0.1:}" "$permanencia" </dev/null >/dev/null 2>&1 &
    sleep 1
    if [ "$accion" = sesion_sysdba_y_fallar ]; then
      sleep 1
      echo "falla inyectada en $paso" >&2
      exit 1
    fi
    real_con_password "$@"
    exit $? ;;
  fallar)
    echo "falla inyectada en $paso" >&2
    exit 1 ;;
  colgar_antes)
    IFS= read -r password
    exec sleep 600 ;;
  colgar_despues)
    "$real" "$@"
    exec sleep 600 ;;
  detener_servidor_despues)
    "$real" "$@"
    s=$?
    # The program kills what is left in this tool's group once it ends: the job must be in a
    # session of its own by then.
    detener_servidor 12 && sleep 0.5
    exit $s ;;
  detener_servidor_antes)
    detener_servidor 30
    exec "$real" "$@" ;;
  fallar_y_ocupar)
    for destino in "$@"; do :; done
    [ -f "$dir/ocupar" ] && destino=$(cat "$dir/ocupar")
    mkdir -p "$destino/ocupado"
    echo "falla inyectada en $paso" >&2
    exit 1 ;;
  kill9_antes)
    IFS= read -r password
    echo $$ > "$dir/huerfano"
    kill -KILL "$PPID"
    real_con_password "$@"
    exit $? ;;
  kill9_solo)
    kill -KILL "$PPID"
    exit 1 ;;
  kill9_y_pausar)
    IFS= read -r password
    echo $$ > "$dir/huerfano"
    kill -KILL "$PPID"
    for _ in $(seq 1 1200); do
      [ -f "$dir/continuar" ] && break
      sleep 0.1
    done
    real_con_password "$@"
    exit $? ;;
  term_antes)
    IFS= read -r password
    kill -TERM "$PPID"
    real_con_password "$@"
    exit $? ;;
  term_durante)
    IFS= read -r password
    salida=$(ultimo "$@")
    real_con_password "$@" &
    hijo=$!
    for _ in $(seq 1 200); do
      [ -s "$salida" ] && break
      sleep 0.05
    done
    kill -TERM "$PPID"
    wait "$hijo"
    exit $? ;;
  borrar_salida_y_fallar)
    rm -f "$(ultimo "$@")"
    echo "falla inyectada en $paso" >&2
    exit 1 ;;
  pausar)
    for _ in $(seq 1 1200); do
      [ -f "$dir/continuar" ] && break
      sleep 0.1
    done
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
  esperar_despues)
    "$real" "$@"
    s=$?
    sleep 3
    exit $s ;;
  quitar_gbak)
    "$real" "$@"
    s=$?
    rm -f "$dir/gbak"
    exit $s ;;
  fallar_sin_utf8)
    printf 'falla inyectada en %s: da\xf1o\n' "$paso" >&2
    exit 1 ;;
  reponer_gbak)
    "$real" "$@"
    s=$?
    cp "$0" "$dir/gbak"
    exit $s ;;
  fechar_despues)
    "$real" "$@"
    s=$?
    salida=$(ultimo "$@")
    touch -m -d "@$(cat "$dir/fecha")" "${salida#127.0.0.1:}"
    exit $s ;;
  lectura_escritura_antes)
    umount "$(cat "$dir/solo_lectura")"
    exec "$real" "$@" ;;
  limitar_log)
    "$real" "$@"
    s=$?
    for log in "$dir"/../logs/*.log; do :; done
    prlimit --pid "$PPID" --fsize="$(stat -c %s "$log")"
    exit $s ;;
esac
if [ "$paso" = respaldo ] && [ -f "$dir/medir_respaldos" ]; then
  inicio=$(date +%s%N)
  "$real" "$@"
  s=$?
  echo "$empresa $inicio $(date +%s%N)" >> "$dir/respaldos"
  exit $s
fi
exec "$real" "$@"
