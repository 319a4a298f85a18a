#include "firebird/firebird.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ibase.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "fb_fixture.h"

namespace sanabase {
namespace {

// Messages of the client's file, each with a text of the same length in its place: the file's
// records keep their sizes, so the copy stays readable.
const std::pair<std::string, std::string> TEXTOS_CAMBIADOS[] = {
    {"Unable to complete network request to host", "No fue posible completar la solicitud al h"},
    {"Failed to establish a connection", "No fue posible abrir la conexion"},
    {"Error reading data from the connection", "Error al leer datos de la conexion ..."},
    {"Error writing data to the connection", "Error al escribir en la conexion ..."},
};

const char* const CARPETA_MENSAJES = "SANABASE_PRUEBA_MENSAJES";

// This process's open sockets, by descriptor.
std::set<int> sockets_abiertos() {
  std::set<int> sockets;
  for (const auto& entrada : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const std::string destino = std::filesystem::read_symlink(entrada.path(), error).string();
    if (!error && destino.rfind("socket:", 0) == 0) sockets.insert(std::stoi(entrada.path().filename()));
  }
  return sockets;
}

// A loopback port that is bound, so nobody else takes it, and refuses every connection.
class PuertoSinEscucha {
 public:
  PuertoSinEscucha() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in dir{};
    dir.sin_family = AF_INET;
    dir.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t largo = sizeof dir;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&dir), sizeof dir) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&dir), &largo) != 0)
      ADD_FAILURE() << "bind: " << errno;
    puerto_ = ntohs(dir.sin_port);
  }
  ~PuertoSinEscucha() { ::close(fd_); }
  int puerto() const { return puerto_; }

 private:
  int fd_;
  int puerto_ = 0;
};

fb::Servicio servicio_en(const std::string& servidor, const std::string& clave) {
  fb::Status st;
  fb::Constructor spb(Firebird::IXpbBuilder::SPB_ATTACH);
  spb->insertString(&st, isc_spb_user_name, test::credenciales_sysdba().user.c_str());
  spb->insertString(&st, isc_spb_password, clave.c_str());
  return fb::adjuntar_servicio(servidor, spb);
}

void preguntar_version(fb::Servicio& servicio) {
  fb::Status st;
  const unsigned char pedir[] = {isc_info_svc_server_version};
  unsigned char respuesta[256];
  servicio->query(&st, 0, nullptr, sizeof pedir, pedir, sizeof respuesta, respuesta);
}

struct Caso {
  const char* nombre;
  std::function<void()> llamada;  // a client call that fails
  bool sin_conexion;
  long codigo;  // one code the failure carries
};

// The failure of each call, classified; the texts seen, for the caller to check.
std::vector<std::string> clasificar_casos() {
  const PuertoSinEscucha sin_escucha;
  test::CarpetaTemporal carpeta;
  const std::string clave = test::credenciales_sysdba().password;
  const Caso casos[] = {
      {"nada escucha en el puerto",
       [&] { servicio_en("127.0.0.1/" + std::to_string(sin_escucha.puerto()) + ":service_mgr", clave); },
       true, isc_net_connect_err},
      {"la conexión se cortó",
       [&] {
         const std::set<int> antes = sockets_abiertos();
         fb::Servicio servicio = servicio_en("127.0.0.1:service_mgr", clave);
         for (int fd : sockets_abiertos())
           if (!antes.count(fd)) ::shutdown(fd, SHUT_RDWR);
         preguntar_version(servicio);
       },
       true, isc_net_write_err},
      {"contraseña equivocada", [&] { servicio_en("127.0.0.1:service_mgr", "no-es-esta"); }, false,
       isc_login},
      {"archivo que no existe",
       [&] {
         fb::Status st;
         fb::Constructor dpb(Firebird::IXpbBuilder::DPB);
         dpb->insertString(&st, isc_dpb_user_name, test::credenciales_sysdba().user.c_str());
         dpb->insertString(&st, isc_dpb_password, clave.c_str());
         fb::adjuntar("127.0.0.1:" + carpeta.ruta() + "/no_existe.fdb", dpb);
       },
       false, isc_io_error},
  };
  std::vector<std::string> textos;
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    try {
      c.llamada();
      ADD_FAILURE() << "la llamada no falló";
    } catch (const fb::Error& e) {
      EXPECT_EQ(fb::es_falta_de_conexion(e), c.sin_conexion) << e.what();
      EXPECT_TRUE(e.tiene(c.codigo)) << e.what();
      textos.push_back(e.what());
    }
  }
  return textos;
}

// A server that is not there, or a connection that broke, is told from a refusal by the status
// vector's codes; the same holds when the client's message file words them otherwise, as a
// translation or another release does.
TEST(ErrorFirebird, NoConnectionIsToldFromARefusalByCodeWhateverTheMessageText) {
  const std::vector<std::string> textos = clasificar_casos();
  if (std::getenv(CARPETA_MENSAJES)) {
    // The changed file is the one read: its texts replace the stock ones.
    ASSERT_EQ(textos.size(), 4u);
    EXPECT_TRUE(test::contiene(textos[0], TEXTOS_CAMBIADOS[0].second)) << textos[0];
    EXPECT_TRUE(test::contiene(textos[0], TEXTOS_CAMBIADOS[1].second)) << textos[0];
    for (const std::string& t : textos)
      for (const auto& [original, cambiado] : TEXTOS_CAMBIADOS)
        EXPECT_FALSE(test::contiene(t, original)) << t;
    return;
  }
  ASSERT_EQ(textos.size(), 4u);
  EXPECT_TRUE(test::contiene(textos[0], TEXTOS_CAMBIADOS[0].first)) << textos[0];

  test::CarpetaTemporal mensajes;
  const std::string carpeta_original =
      fb::master()->getConfigManager()->getDirectory(Firebird::IConfigManager::DIR_MSG);
  std::string archivo = test::leer_archivo(carpeta_original + "/firebird.msg");
  for (const auto& [original, cambiado] : TEXTOS_CAMBIADOS) {
    ASSERT_EQ(original.size(), cambiado.size());
    const auto pos = archivo.find(original);
    ASSERT_NE(pos, std::string::npos) << original;
    archivo.replace(pos, original.size(), cambiado);
  }
  test::escribir_archivo(mensajes.ruta() + "/firebird.msg", archivo);
  // This test again, in a child whose client reads its messages from the copy.
  EXPECT_EQ(
      test::correr_esta_prueba({}, {"FIREBIRD_MSG=" + mensajes.ruta(), std::string(CARPETA_MENSAJES) + "=1"}),
      0);
}

}  // namespace
}  // namespace sanabase
