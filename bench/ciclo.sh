#!/usr/bin/env bash
# Wall time of one sanabase cycle on a generated database of at least 300 MB, against the same
# gfix/gbak commands run back to back from a plain shell script, side by side in one run.
# Usage: bench/ciclo.sh [rows]   (default 1300000 rows, about 310 MB)
set -euo pipefail
cd "$(dirname "$0")/.."
filas=${1:-1300000}

bash scripts/install-deps
bash scripts/firebird-up
cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF >/dev/null
cmake --build build/bench -j2 >/dev/null

dir=$(mktemp -d /var/tmp/sanabase-bench-XXXXXX)
chmod 0755 "$dir"
trap 'rm -rf "$dir"' EXIT
bash scripts/make-data-folder "$dir/datos" --empresas "GRANDE" --filas "$filas"
cp --sparse=never "$dir/datos/GRANDE.fdb" "$dir/datos/COPIA.fdb"
chown firebird:firebird "$dir/datos/COPIA.fdb"
echo "base de datos: $(stat -c %s "$dir/datos/GRANDE.fdb") bytes"

cat >"$dir/conf" <<CONF
VERSION_ARCHIVO=1.0
TIPO_PROCESO=O
TIPO_DB=EM
EMPRESAS_SELECCIONADAS=GRANDE
RUTA_CONEX=$dir/datos
RUTA_GBAK=/usr/bin/gbak
RUTA_SYSDBA_PASSWORD=/etc/firebird/3.0/SYSDBA.password
CONF

t0=$(date +%s.%N)
build/bench/sanabase "$dir/conf" >/dev/null
t1=$(date +%s.%N)

# The same commands by hand on a copy of the same database.
pw=$(sed -n 's/^ISC_PASSWORD="\(.*\)"$/\1/p' /etc/firebird/3.0/SYSDBA.password)
d=$dir/datos
t2=$(date +%s.%N)
echo "$pw" | gfix -user SYSDBA -fetch_password stdin -shut single -attach 0 "$d/COPIA.fdb"
echo "$pw" | gfix -user SYSDBA -fetch_password stdin -v -fu "$d/COPIA.fdb"
echo "$pw" | gbak -b -t -se 127.0.0.1:service_mgr -user SYSDBA -fetch_password stdin "$d/COPIA.fdb" "$d/Respaldos/COPIA.fbk"
mv "$d/COPIA.fdb" "$d/COPIA_ANT.fdb"
echo "$pw" | gbak -c -replace -se 127.0.0.1:service_mgr -p 8192 -user SYSDBA -fetch_password stdin "$d/Respaldos/COPIA.fbk" "$d/COPIA.fdb"
echo "$pw" | gfix -user SYSDBA -fetch_password stdin -v -fu "$d/COPIA.fdb"
echo "$pw" | gfix -user SYSDBA -fetch_password stdin -online "$d/COPIA_ANT.fdb"
t3=$(date +%s.%N)

awk -v a="$t0" -v b="$t1" -v c="$t2" -v e="$t3" 'BEGIN {
  s = b - a; m = e - c;
  printf "sanabase: %.1f s   script: %.1f s   razón: %.3f\n", s, m, s / m }'
