# Sourced by the benchmark scripts: the local server's SYSDBA credentials file and the helpers they
# share.
creds=/etc/firebird/3.0/SYSDBA.password
# Sets usuario and pw from the credentials file, read rather than run.
credenciales() {
  usuario=$(sed -n 's/^ISC_USER=//p' "$creds" | tr -d '\r"' | tail -n 1)
  pw=$(sed -n 's/^ISC_PASSWORD="\{0,1\}\([^"]*\)"\{0,1\}.*$/\1/p' "$creds" | tr -d '\r' | tail -n 1)
}
ahora() { date +%s%N; }
mediana() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
