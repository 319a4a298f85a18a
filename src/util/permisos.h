// Who may read what the program keeps: a backup holds a company's whole data, so no other account
// reads it; the status files (history, last verification) are read by a monitoring account when the
// administrator gave the backup folder a group that may read it.
#pragma once

#include <sys/types.h>

#include <string>

namespace sanabase {

// A new backup: mode 0640 and the group of `carpeta_datos`, its owner (the server's account) kept.
// Fails with a text naming the file.
void dar_permisos_de_respaldo(const std::string& ruta, const std::string& carpeta_datos);

// A kept backup that other accounts may read loses their permissions; nothing else changes.
// Fails with a text naming the file.
void quitar_permisos_ajenos(const std::string& ruta);

// A status file open as `fd` in `carpeta`: 0640 with the folder's group when the folder lets its
// group read, 0600 otherwise. `ruta` names it in a failure.
void dar_permisos_de_estado(int fd, const std::string& carpeta, const std::string& ruta);

// A log file open as `fd` in `carpeta`: 0640 with group adm when the folder's group is adm (as the
// system's own logs), 0600 otherwise; never readable by others. `ruta` names it in a failure.
void dar_permisos_de_log(int fd, const std::string& carpeta, const std::string& ruta);

}  // namespace sanabase
