// Restoring one company from one of its kept backups, through the steps and the journal of the
// nightly cycle: a crash mid-restore is put in order by the next run as a crash mid-cycle is.
#pragma once

#include <ctime>
#include <string>

#include "empresa/rutas_empresa.h"
#include "respaldos/historial.h"

namespace sanabase {

// A kept backup of the company and the history record that wrote it.
struct RespaldoElegido {
  std::string ruta;
  RegistroHistorial registro;
};

// The company's paths for `empresa`, checked as the run checks a name, made once for the whole
// restore and handed to each step below. Fails with ErrorEmpresa for a name the run would refuse.
RutasEmpresa preparar_restauracion(const std::string& empresa);

// The kept backup `pedido` names (a path, or a file name in the backup folder or the copy folder;
// empty: the newest), proven against its record's SHA-256. Fails with ErrorEmpresa, nothing
// changed, for any other file, a backup the history does not know or one that no longer matches.
RespaldoElegido elegir_respaldo(const RutasEmpresa& rutas, const std::string& pedido);

// The backup an administrator confirmed, chosen and proven again as elegir_respaldo does; fails the
// same way, and also when another run wrote a new backup under its name since: the answer can
// come long after the first proof.
RespaldoElegido elegir_de_nuevo(const RutasEmpresa& rutas, const RespaldoElegido& confirmado);

// "{carpeta}/{empresa}_ANTES_DE_RESTAURAR_AAAAMMDD_HHMMSS.fdb": where the replaced database stays.
std::string ruta_antes_de_restaurar(const RutasEmpresa& rutas, std::time_t cuando);

// The restore of `r` over the company's database, which is kept at `reemplazada` and brought online;
// the company's block goes to the log. True when the restored database is in service; false after a
// step failure, rolled back. Other failures leave once the company has a database in service.
bool restaurar_empresa(const RutasEmpresa& rutas, const RespaldoElegido& r, const std::string& reemplazada);

}  // namespace sanabase
