#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <thread>

#include "ejecucion/estado.h"
#include "fb_fixture.h"
#include "firebird/consulta_limitada.h"
#include "firebird/servicio.h"
#include "servidor_privado.h"

using namespace sanabase;

TEST(Servicio, TheServerReportsTheDatabasesItHasOpen) {
  CarpetaDatos datos({"ACME"});
  registrar_perfiles_de_la_corrida(datos.ruta_config());
  const std::string bd = datos.ruta_bd("ACME");

  auto abierta = std::make_unique<ConexionAbierta>(bd);
  auto bases = bases_en_uso_por_servidor();
  EXPECT_NE(std::find(bases.begin(), bases.end(), bd), bases.end());
  EXPECT_FALSE(esperar_bases_libres({bd}, std::chrono::milliseconds(300)));

  abierta.reset();
  EXPECT_TRUE(esperar_bases_libres({bd}, std::chrono::seconds(10)));

  estado().db_pass = "no-es-esta";
  try {
    bases_en_uso_por_servidor();
    ADD_FAILURE() << "sin error con una contraseña equivocada";
  } catch (const FalloConsultaServidor& e) {
    EXPECT_EQ(std::string(e.what()).find("no-es-esta"), std::string::npos);
    EXPECT_NE(std::string(e.what()).find("qué bases de datos tiene abiertas"), std::string::npos);
    // A refusal is an answer: the online step does not wait on it as on a server that is down.
    EXPECT_FALSE(e.sin_respuesta());
  }
}

namespace {

// This process's open sockets: descriptor to the socket's inode.
std::map<int, std::string> sockets_abiertos() {
  std::map<int, std::string> sockets;
  for (const auto& entrada : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const std::string destino = std::filesystem::read_symlink(entrada.path(), error).string();
    if (!error && destino.rfind("socket:", 0) == 0) {
      sockets[std::stoi(entrada.path().filename().string())] = destino;
    }
  }
  return sockets;
}

pid_t padre_de(pid_t pid) {
  std::ifstream estado("/proc/" + std::to_string(pid) + "/status");
  for (std::string linea; std::getline(estado, linea);)
    if (linea.rfind("PPid:", 0) == 0) return static_cast<pid_t>(std::stoi(linea.substr(5)));
  return -1;
}

bool escucha_el_servidor() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in dir{};
  dir.sin_family = AF_INET;
  dir.sin_port = htons(3050);
  dir.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool escucha = ::connect(fd, reinterpret_cast<sockaddr*>(&dir), sizeof dir) == 0;
  ::close(fd);
  return escucha;
}

// Starts the server again when the test ends: a whole run of the tests inside one private server
// (scripts/servidor-privado around ctest) shares it with the tests after this one.
struct ServidorDeNuevo {
  ~ServidorDeNuevo() {
    if (escucha_el_servidor()) return;
    const std::string arranque = "bash " + std::string(SANABASE_TESTS_DIR) + "/../scripts/firebird-up";
    if (std::system(arranque.c_str()) != 0) ADD_FAILURE() << "firebird-up falló";
  }
};

}  // namespace

// A server that is stalled (SIGSTOP) or down gives no answer, whatever its failure's text says;
// each is said in the same sentence as before. Private server: this one is stopped and killed.
TEST(Servicio, AStalledOrStoppedServerGivesNoAnswer) {
  if (!test::en_servidor_privado()) {
    ASSERT_EQ(0, test::correr_en_servidor_privado());
    return;
  }
  const auto cred = test::credenciales_sysdba();
  estado().db_user = cred.user;
  estado().db_pass = cred.password;
  limite_respuesta_servidor() = std::chrono::seconds(1);
  const pid_t servidor = pid_servidor();
  const ServidorDeNuevo de_nuevo;
  const ServidorSigue sigue{servidor};
  struct Caso {
    const char* nombre;
    std::function<void()> antes;
    const char* texto;  // after "No fue posible consultar al servidor Firebird qué bases de datos ..."
  };
  const Caso casos[] = {
      {"detenido", [&] { ASSERT_EQ(::kill(servidor, SIGSTOP), 0); },
       "El servidor Firebird no responde: una consulta a 127.0.0.1:service_mgr no terminó en 1 segundo."},
      {"apagado",
       [&] {
         // Its guard first, which would start it again.
         ::kill(servidor, SIGCONT);
         ASSERT_EQ(::kill(padre_de(servidor), SIGTERM), 0);
         ASSERT_EQ(::kill(servidor, SIGTERM), 0);
         for (int i = 0; i < 100 && escucha_el_servidor(); ++i)
           std::this_thread::sleep_for(std::chrono::milliseconds(100));
         ASSERT_FALSE(escucha_el_servidor());
       },
       "Unable to complete network request to host \"127.0.0.1\"."},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    c.antes();
    try {
      bases_en_uso_por_servidor();
      ADD_FAILURE() << "respondió";
    } catch (const FalloConsultaServidor& e) {
      EXPECT_TRUE(e.sin_respuesta()) << e.what();
      EXPECT_EQ(std::string(e.what()).rfind(
                    std::string("No fue posible consultar al servidor Firebird qué bases de datos tiene "
                                "abiertas: ") +
                        c.texto,
                    0),
                0u)
          << e.what();
    }
  }
}

// A run asks before every name it deletes or takes: its questions share one login, and one the
// server dropped (a restart) is replaced instead of failing the company.
TEST(Servicio, TheRunsQuestionsShareOneLoginAndALostOneIsReplaced) {
  CarpetaDatos datos({"ACME"});
  registrar_perfiles_de_la_corrida(datos.ruta_config());
  const std::string bd = datos.ruta_bd("ACME");
  const auto antes = sockets_abiertos();
  {
    const ServicioDeLaCorrida servicio;
    bases_en_uso_por_servidor();
    const auto con_uno = sockets_abiertos();
    ASSERT_EQ(con_uno.size(), antes.size() + 1);
    bases_en_uso_por_servidor();
    EXPECT_EQ(sockets_abiertos(), con_uno);

    for (const auto& [fd, nodo] : con_uno) {
      if (!antes.count(fd)) {
        ASSERT_EQ(::shutdown(fd, SHUT_RDWR), 0);
      }
    }
    ConexionAbierta abierta(bd);
    const auto bases = bases_en_uso_por_servidor();
    EXPECT_NE(std::find(bases.begin(), bases.end(), bd), bases.end());
    abierta.cerrar();
  }
  EXPECT_EQ(sockets_abiertos(), antes);
}

// A server that stops answering (SIGSTOP, as when it is wedged) holds a question on the run's
// login and its detach for good, inside the client: both are bounded, and the question says why.
TEST(Servicio, AStoppedServerNeitherHoldsTheRunsQuestionNorItsEnd) {
  CarpetaDatos datos({"ACME"});
  registrar_perfiles_de_la_corrida(datos.ruta_config());
  const pid_t servidor = pid_servidor();
  const ServidorSigue sigue{servidor};
  const auto limite = limite_respuesta_servidor();
  limite_respuesta_servidor() = std::chrono::seconds(1);
  struct Limite {
    std::chrono::milliseconds antes;
    ~Limite() { limite_respuesta_servidor() = antes; }
  } limite_anterior{limite};

  {
    const ServicioDeLaCorrida servicio;
    bases_en_uso_por_servidor();
    ASSERT_EQ(::kill(servidor, SIGSTOP), 0);
    try {
      bases_en_uso_por_servidor();
      ADD_FAILURE() << "respondió un servidor detenido";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(
          std::string(e.what()),
          "No fue posible consultar al servidor Firebird qué bases de datos tiene abiertas: El servidor "
          "Firebird no responde: una consulta a 127.0.0.1:service_mgr no terminó en 1 segundo. Reinicie "
          "el servidor Firebird (systemctl restart firebird3.0); si los inicios de sesión siguen sin "
          "responder, detenga el servidor, mueva a otra carpeta el archivo /tmp/firebird/fb12_trace y "
          "vuelva a iniciarlo.");
    }
    // The next question logs in again, bounded the same way.
    EXPECT_THROW(bases_en_uso_por_servidor(), std::runtime_error);
  }
  ASSERT_EQ(::kill(servidor, SIGCONT), 0);

  // The run ends with its login open and the server stopped: the detach does not hold the end.
  auto guarda = std::make_unique<ServicioDeLaCorrida>();
  bases_en_uso_por_servidor();
  ASSERT_EQ(::kill(servidor, SIGSTOP), 0);
  auto fin = std::async(std::launch::async, [&] { guarda.reset(); });
  const bool a_tiempo = fin.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  ASSERT_EQ(::kill(servidor, SIGCONT), 0);
  fin.wait();
  EXPECT_TRUE(a_tiempo);
  EXPECT_NO_THROW(bases_en_uso_por_servidor());
}

// The server's answer names every open database; more than 16 KiB of paths once cut the list short.
TEST(Servicio, AListOfOpenDatabasesLongerThanOneAnswerBufferIsReadWhole) {
  CarpetaDatos datos({"ACME"});
  registrar_perfiles_de_la_corrida(datos.ruta_config());
  const std::string original = datos.ruta_bd("ACME");
  struct stat info {};
  ASSERT_EQ(::stat(original.c_str(), &info), 0);

  std::string carpeta = datos.ruta();
  // A single file name is limited to 255 bytes on common Linux file systems, so the length comes
  // from three nested folders of 200 letters.
  for (int nivel = 0; nivel < 3; ++nivel) {
    carpeta += "/" + std::string(200, static_cast<char>('a' + nivel));
    ASSERT_EQ(::mkdir(carpeta.c_str(), 0755), 0);
  }
  std::vector<std::string> copias;
  std::vector<std::unique_ptr<ConexionAbierta>> abiertas;
  std::size_t total = 0;
  // Each path is over 800 bytes long, so at most 25 copies are needed to pass 20000.
  for (int i = 0; total < 20000; ++i) {
    const std::string copia = carpeta + "/" + std::string(200, 'x') + std::to_string(i) + ".fdb";
    std::filesystem::copy_file(original, copia);
    // A copy belongs to whoever runs the test; the server needs the original's owner and group to
    // open it.
    ASSERT_EQ(::chown(copia.c_str(), info.st_uid, info.st_gid), 0);
    abiertas.push_back(std::make_unique<ConexionAbierta>(copia));
    copias.push_back(copia);
    total += copia.size();
  }

  const auto bases = bases_en_uso_por_servidor();
  for (const std::string& copia : copias) {
    EXPECT_NE(std::find(bases.begin(), bases.end(), copia), bases.end()) << copia.size();
  }
}
