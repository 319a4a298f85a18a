// Small file-system helpers whose failures name the file. Files the program creates are created
// exclusively, without following a symbolic link, and readable by their owner only: the folders
// they live in may be writable by other accounts.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <string>

#include "util/descriptor.h"

namespace sanabase {

// The whole content of a file; `descripcion` names it in the failure ("el archivo de log").
std::string leer_archivo_completo(const std::string& ruta, const std::string& descripcion);
// The whole content of an open file, read from its start.
std::string leer_descriptor_completo(int fd, const std::string& descripcion);

// How large a file the administrator writes by hand (configuration, credentials, settings) may be.
inline constexpr off_t TAMANO_MAXIMO_AJUSTES = 1024 * 1024;

// The whole content of such a file. Opened without blocking, so that a FIFO or a device planted
// there cannot hold the run, and refused unless it is a regular file of at most
// TAMANO_MAXIMO_AJUSTES bytes; the failure names the call, `descripcion` and the path.
std::string leer_archivo_de_ajustes(const std::string& ruta, const std::string& descripcion);

bool es_carpeta(const std::string& ruta);
// A regular file, symbolic links followed.
bool es_archivo_regular(const std::string& ruta);
bool existe(const std::string& ruta);
// The null device (character device 1:3, under any name), symbolic links followed: a file that
// is empty on purpose.
bool es_dispositivo_nulo(const std::string& ruta);

// An open folder (symbolic links in `ruta` followed: the administrator chose it); later work
// inside it goes through the descriptor, so the folder cannot be swapped underneath.
Fd abrir_carpeta(const std::string& ruta);

// Creates the folder and every missing folder above it (new folders: owner only).
void crear_carpetas(const std::string& ruta);

// As crear_carpetas, but every folder it creates takes the owner, group and permissions of
// `modelo`: the server, not this program's user, writes backups into the data folder. The owner
// and mode are set on the new folder's own descriptor.
void crear_carpetas_como(const std::string& ruta, const std::string& modelo);
// As crear_carpetas, but every folder it creates takes the group of `modelo` and, of its
// permissions, only the group's read and search: an account of that group (monitoring) may look
// in, no other account may, and only the owner writes.
void crear_carpetas_para_el_grupo_de(const std::string& ruta, const std::string& modelo);

// Creates a new file for writing: exclusive, no symbolic link followed, owner only. With
// `lectura` it is opened for reading too. `descripcion` names it in the failure.
Fd crear_archivo_nuevo(const std::string& ruta, const std::string& descripcion, bool lectura = false);

// Opens a file for appending, reading too: created as crear_archivo_nuevo when absent; an existing
// one is used only when it is a regular file of this process's user, not a link (symbolic or hard)
// and not writable by group or others. Anything else fails with a text that says why.
Fd abrir_archivo_para_anexar(const std::string& ruta, const std::string& descripcion);

// Writes a file durably: a new file next to it (whatever stood at that temporary name is removed
// first), flushed, renamed into place, folder flushed. The result is readable by its owner only;
// the returned descriptor is open on it for writing.
Fd escribir_archivo_durable(const std::string& ruta, const std::string& contenido);
// Writes `contenido` over the open file from offset `desde` and flushes it: within the bytes the
// file already holds, this needs no new space on the disk. `ruta` names it in a failure.
void reescribir_en_sitio(int fd, const std::string& contenido, const std::string& ruta, off_t desde = 0);

// The path with its folder resolved (absolute, symbolic links followed): as the server names the file.
std::string ruta_resuelta(const std::string& ruta);

// Whether the two paths stand in the same folder, however each spells it.
bool misma_carpeta(const std::string& a, const std::string& b);

// Writes all of `datos` to `fd`; a failure names `destino`.
void escribir_todo(int fd, const std::string& datos, const std::string& destino);
// The same where a failure is no error of the run: false (errno set) when a write fails.
bool intentar_escribir_todo(int fd, const std::string& datos);

// Renames a file and flushes the folder of the new name.
void renombrar_archivo(const std::string& origen, const std::string& destino);

// As renombrar_archivo, but fails when something already stands at `destino`.
void renombrar_sin_reemplazar(const std::string& origen, const std::string& destino);

// As renombrar_sin_reemplazar, for a name that others keep trying to open: the name first takes a
// hard link of `reserva` (an empty file nobody may open, created when missing and never deleted)
// for `espera`, then `origen` replaces the link in one rename. Whoever looked the name up while it
// was vacant finds the reserve when it opens it, never `origen`. A file system without hard links
// gets a plain rename.
void dar_nombre_tras_reserva(const std::string& origen, const std::string& destino,
                             const std::string& reserva, std::chrono::milliseconds espera);

// Deletes a file (a symbolic link itself, never its target); a missing file is not a failure.
void borrar_archivo(const std::string& ruta);

// Flushes a folder so that a rename or delete inside it survives a crash.
void sincronizar_carpeta(const std::string& ruta_carpeta);

std::string carpeta_de(const std::string& ruta);
std::string nombre_de(const std::string& ruta);

// A path as one portable file name, so that a data folder can own a folder or file in a place that
// several share: its components joined by '-' (repeated and trailing '/' and "." components do
// not count), letters, digits and '.' kept, every other byte (and a leading '.') as '_' and two hex
// digits. "/srv/zentrasis/datos" is "srv-zentrasis-datos"; two absolute paths never share a
// name. No '\\'
// or ':', which a Windows share refuses.
std::string nombre_de_ruta(const std::string& ruta);

}  // namespace sanabase
