// The backup's turn among the cycles of a run.
#pragma once

namespace sanabase {

// One backup at a time among the cycles of a run: inside one SuperServer process two backups at
// once take several times as long as one when the data has many small blobs, where a backup beside
// a restore or a validation costs little. Held for the backup alone: a turn held from the offline
// step on also kept the validations apart and cost more than it saved. The cycle waits for it with
// its database out of service, at most for the backups ahead of it. A signal while it waits ends
// the wait with Interrupcion.
class TurnoDeRespaldo {
 public:
  TurnoDeRespaldo();
  ~TurnoDeRespaldo();
  TurnoDeRespaldo(const TurnoDeRespaldo&) = delete;
  TurnoDeRespaldo& operator=(const TurnoDeRespaldo&) = delete;
};

}  // namespace sanabase
