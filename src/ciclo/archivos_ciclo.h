// The working files of a company's cycle. The server finds an open database by its path, so a name
// that a session still holds open would stand for that session's database: each cycle sets its
// original aside and restores under hidden names of its own, which no earlier night used, and the
// original takes the archive's name only once the cycle no longer asks the server about it.
// The server also finds an open database by the file identity it read from the path before opening
// it, never read again: a session that looked up a vacant name and opened the file renamed there a
// moment later leaves that database open with no identity, and every attachment to a missing file
// (another company's vacant name) then gets it. A file takes the company's name through a reserve.
#pragma once

#include <string>
#include <vector>

#include "empresa/nombres_ocultos.h"

namespace sanabase {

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

// "{carpeta}/.{empresa}_RESERVA_ZTS.fdb": the company's reserve, an empty file nobody may open that
// stands under the company's name for a moment each time a file takes it. Kept for good, so that its
// identity is never lent to a new file.
std::string ruta_reserva(const std::string& carpeta, const std::string& empresa);

// `origen` takes the company's name `bd`, which must be vacant, through the company's reserve: the
// server then never opens the file under an identity read while the name was vacant.
void dar_nombre_de_empresa(const std::string& origen, const std::string& bd, const std::string& empresa);

// A run killed while the reserve stood under the company's name left it there: the link goes, so that
// the name is vacant again, as the journal expects. True when there was one.
bool quitar_reserva_del_nombre(const std::string& bd, const std::string& empresa);

// When a cycle asks whether the server would give a missing file's attachment an open database.
enum class MomentoSonda { antes_de_apartar, antes_de_dar_nombre, despues_de_dar_nombre };

// Whether the server would give a missing file's attachment some open database, as it does once a
// session opened one while its file was taking its name: then a vacant company name leads to that
// database. Fails with ErrorEmpresa naming it and what that means at `momento`.
void checar_sin_base_sin_identidad(const std::string& bd, const std::string& empresa, MomentoSonda momento);

}  // namespace sanabase
