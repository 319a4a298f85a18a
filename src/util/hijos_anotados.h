// The tools a run starts, noted in a file while they run, so that the next run of the same data
// folder can stop those a killed run left behind before it looks at any database. A killed
// program's tool goes on by itself: a shutdown it applies after the next run found the database in
// service would leave the company out of service with no journal to say why.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace sanabase {

// From now on every child correr_proceso starts is noted in `ruta` ("pid inicio" a line) until it
// is reaped; the file goes once no noted child runs. "" stops noting. Fails, naming the call and
// the path, when the file's folder cannot be made, is not the running user's alone to write, or
// cannot take the file.
void anotar_hijos_en(const std::string& ruta);

// Called by correr_proceso. `esperado`: someone else waits for this child when its run dies (the
// cycle's journal notes the restore, and recovery waits for it), so it is noted but not stopped.
void hijo_iniciado(pid_t pid, bool esperado);
void hijo_terminado(pid_t pid);

// A tool of a dead run that was still running, and was stopped.
struct HijoDetenido {
  pid_t pid;
  std::string nombre;  // its command name, as the kernel gives it
};

// Stops, with their whole process groups, the children noted in `ruta` that still run (SIGTERM,
// then SIGKILL after `gracia`), except those noted as waited for, and removes the file; notes in a
// folder that others may write stop nothing. Only for a file no living run notes in: the caller
// holds the data folder's lock.
std::vector<HijoDetenido> detener_hijos_anotados(const std::string& ruta, std::chrono::milliseconds gracia);

}  // namespace sanabase
