// Small file-system helpers whose failures name the file.
#pragma once

#include <string>

namespace sanabase {

// The whole content of a file; `descripcion` names it in the failure ("el archivo de log").
std::string leer_archivo_completo(const std::string& ruta, const std::string& descripcion);

bool es_carpeta(const std::string& ruta);
// A regular file, symbolic links followed.
bool es_archivo_regular(const std::string& ruta);
bool existe(const std::string& ruta);

// Creates the folder and every missing folder above it.
void crear_carpetas(const std::string& ruta);

// As crear_carpetas, but every folder it creates takes the owner, group and permissions of
// `modelo`: the server, not this program's user, writes backups into the data folder.
void crear_carpetas_como(const std::string& ruta, const std::string& modelo);

// Writes a file durably: a new file next to it, flushed, renamed into place, folder flushed.
void escribir_archivo_durable(const std::string& ruta, const std::string& contenido);

// Flushes a folder so that a rename or delete inside it survives a crash.
void sincronizar_carpeta(const std::string& ruta_carpeta);

std::string carpeta_de(const std::string& ruta);

}  // namespace sanabase
