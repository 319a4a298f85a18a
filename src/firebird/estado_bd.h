// In what state the server finds a database file. A restore that the server finished leaves the
// database in normal service; one that did not finish leaves it shut down.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace sanabase {

// ilegible: the server cannot read it as a database (a restore cut short, a disk that filled).
enum class EstadoArchivoBd { ausente, en_servicio, fuera_de_servicio, ilegible };

// Asks the server (administrator profile `local_zts`), within limite_respuesta_servidor(). A failure
// other than "shut down" is raised: then nobody can tell whether the file is a finished restore.
EstadoArchivoBd estado_archivo_bd(const std::string& ruta);

// The database's shutdown mode as the server has it: 0 normal, 1 multi-user, 2 single-user, 3 full
// (also when the server refuses the administrator's attachment as "shutdown": single-user with its
// one attachment taken). nullopt when there is no file. Asked as estado_archivo_bd; a server that
// does not answer in time fails with ServidorNoResponde.
std::optional<int> modo_apagado(const std::string& ruta);

// The database the server gives an attachment to `inexistente`, a path where no file stands, or
// nullopt when the server answers that there is no such file, as it should. The server also finds an
// open database by the identity it read from the file's path before opening it; an attachment that
// read a vacant name and opened the file renamed there a moment later leaves an open database with
// no identity, which is then what every attachment to a missing file gets (MON$DATABASE_NAME names
// it). Asked as estado_archivo_bd.
std::optional<std::string> base_sin_identidad(const std::string& inexistente);

// What the database file's header page says, read from the file without attaching (so that a
// check asks nothing of the server); nullopt (a page size of 0) when the file cannot be read or is
// not a database of the server's on-disk structure (ODS 12).
// The shutdown mode: 0 to 3 as modo_apagado.
std::optional<int> modo_apagado_en_cabecera(const std::string& ruta);
// The page size.
unsigned tamano_pagina(const std::string& ruta_bd);
// The next transaction number (the server keeps it there as each transaction starts; a validation
// starts none).
std::optional<std::uint32_t> siguiente_transaccion(const std::string& ruta_bd);

// A shutdown mode as the log names it ("cierre {texto}"): "multiusuario", "de un solo usuario",
// "total"; "" for 0.
const char* texto_modo_apagado(int modo);

// The attachments to `ruta` other than the asker's own and the server's own, as the administrator
// reads them in MON$ATTACHMENTS through the server, within limite_respuesta_servidor().
int sesiones_en(const std::string& ruta);

}  // namespace sanabase
