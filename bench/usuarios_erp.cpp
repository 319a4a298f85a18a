// ERP users for bench/kill_soak: restless sessions on every company of a data folder, each of them
// reading its company and MON$DATABASE_NAME after attaching, until the file STOP appears (STOP.listo
// says that every company's ERP account is made and the sessions have started). Then it
// sets what they recorded against the folder's databases and prints the figures; the status is 1
// when a session reached another database, a row was lost or stands in another company, or a
// company is out of service.
// The offline step refuses to start while anybody is attached, so the ERP closes for it: while the
// file {data folder}/.erp_salir_{company} exists (bench/herramienta_matada.sh makes it before the
// offline step and removes it after), that company's sessions leave and stay away, and once none is
// attached the file .erp_fuera_{company} says so.
// Usage: usuarios_erp <data folder> <E1,E2,...> <STOP> [SESSIONS PER COMPANY (3)]
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <thread>

#include "sesiones_erp.h"

using namespace sanabase::test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A leave file that a killed stand-in left behind stops counting after a minute.
bool vigente(const std::string& salir) {
  std::error_code ec;
  const auto cuando = fs::last_write_time(salir, ec);
  return !ec && fs::file_time_type::clock::now() - cuando < 60s;
}

int main(int argc, char** argv) {
  if (argc < 4) {
    std::cerr << "uso: usuarios_erp <carpeta de datos> <E1,E2,...> <archivo de parada> [sesiones]\n";
    return 2;
  }
  const std::string carpeta = argv[1];
  const std::string parada = argv[3];
  SesionesErp::Ajustes ajustes;
  ajustes.sesiones = argc > 4 ? std::stoi(argv[4]) : 3;
  ajustes.reintento = 5ms;
  ajustes.permanencia = 3000ms;
  ajustes.entre_filas = 20ms;
  ajustes.entre_filas_hasta = 50ms;

  // Every account first, while no maintenance runs: a database out of service refuses the grant.
  std::vector<std::pair<std::string, UsuarioErp>> empresas;
  std::istringstream nombres(argv[2]);
  std::string empresa;
  while (std::getline(nombres, empresa, ',')) {
    const std::string bd = carpeta + "/" + empresa + ".fdb";
    empresas.emplace_back(bd, usuario_erp_comun(bd));
  }
  std::vector<std::unique_ptr<SesionesErp>> sesiones;
  std::vector<std::pair<std::string, std::string>> senales;  // per company: leave, away
  std::int64_t primer_id = 10000000;
  for (const auto& [bd, usuario] : empresas) {
    const std::string nombre = fs::path(bd).stem().string();
    const std::string salir = carpeta + "/.erp_salir_" + nombre;
    senales.emplace_back(salir, carpeta + "/.erp_fuera_" + nombre);
    SesionesErp::Ajustes a = ajustes;
    a.ausentes = [salir] { return vigente(salir); };
    sesiones.push_back(std::make_unique<SesionesErp>(bd, usuario, primer_id, a));
    primer_id += 100000000;
  }
  std::ofstream(parada + ".listo").put('\n');
  while (!fs::exists(parada)) {
    for (std::size_t i = 0; i < sesiones.size(); ++i) {
      const auto& [salir, fuera] = senales[i];
      if (vigente(salir) && sesiones[i]->en_curso() == 0) {
        if (!fs::exists(fuera)) std::ofstream(fuera).put('\n');
      } else if (!vigente(salir) && fs::exists(fuera)) {
        fs::remove(fuera);
      }
    }
    std::this_thread::sleep_for(1ms);
  }
  std::vector<const SesionesErp*> todas;
  for (auto& s : sesiones) {
    s->detener();
    todas.push_back(s.get());
  }

  const BalanceEmpresas b = balance_empresas(todas);
  for (const auto* lista : {&b.ajenas, &b.perdidas, &b.en_otra, &b.fuera_de_servicio, &b.sin_abrir}) {
    for (const std::string& x : *lista) std::cerr << "  " << x << "\n";
  }
  std::cout << "Sesiones: " << b.sesiones << "; filas confirmadas: " << b.confirmadas
            << "; filas perdidas: " << b.filas_perdidas << "; filas en otra empresa: " << b.filas_en_otra
            << "; sesiones que recibieron la base de datos de otra empresa: " << b.sesiones_ajenas
            << "; de otro archivo de su empresa: " << b.sesiones_otro_archivo
            << "; empresas fuera de servicio: " << b.empresas_fuera_de_servicio
            << "; bases de datos que no se pudieron leer: " << b.archivos_sin_abrir << "\n";
  const bool mal = b.sesiones_ajenas + b.sesiones_otro_archivo + b.filas_perdidas + b.filas_en_otra +
                       b.empresas_fuera_de_servicio >
                   0;
  return mal ? 1 : 0;
}
