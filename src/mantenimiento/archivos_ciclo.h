// The working files of a company's cycle. The server finds an open database by its path, so a name
// that a session still holds open would stand for that session's database: each cycle sets its
// original aside and restores under hidden names of its own, which no earlier night used, and the
// original takes the archive's name only once the cycle no longer asks the server about it.
#pragma once

#include <string>
#include <vector>

namespace sanabase {

// A new identity for a cycle: its start and this process, and a count for a name listed twice.
std::string identidad_ciclo();

// "{carpeta}/.{empresa}{postfijo}.{identidad}.fdb".
std::string ruta_oculta(const std::string& carpeta, const std::string& empresa, const char* postfijo,
                        const std::string& identidad);

// Whether `nombre` (no folder) is one of `empresa`'s hidden names with that postfix, of any cycle.
bool es_nombre_oculto(const std::string& nombre, const std::string& empresa, const char* postfijo);

// A working file of an earlier cycle of the company found in its folder.
struct ArchivoSuelto {
  std::string ruta;
  bool es_original = false;  // an original set aside; otherwise a restore
  // A restore that sessions used before a roll-back kept it (POSTFIJO_RESTAURADA_CON_SESIONES).
  bool con_sesiones = false;
};

// The hidden files of every cycle of `empresa` in `carpeta` (restores that sessions used among
// them), and the restore of an earlier version under its fixed name, regular files only.
std::vector<ArchivoSuelto> archivos_sueltos(const std::string& carpeta, const std::string& empresa);

// The original set aside under `apartada`, back in service, takes the archive's name `archivo`
// once the cycle no longer asks the server about it. False, with nothing renamed, when something
// already stands at `archivo`; a failed rename is raised.
bool archivar_original(const std::string& apartada, const std::string& archivo);

// Before the cycle asks the server about `ruta`, or gives that name to a file: the server must not
// have another database open under it. Waits briefly for an attachment of the cycle's own tools to
// end; fails with ErrorEmpresa naming the file held open. `que` says what the name was wanted for.
void checar_nombre_libre(const std::string& ruta, const std::string& que);

}  // namespace sanabase
