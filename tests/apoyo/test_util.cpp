/*
 * Gives tests scratch folders, whole-file reads and writes, deliberate one-byte damage, and child
 * processes whose outcome comes back as a number. Both runners build their argument and
 * environment arrays with the same helper before forking, then wait for the child and turn its end
 * into an exit status. The program runner also keeps the child's output in a scratch folder and
 * can hand the child's pid to a callback, which is where the one-minute watchdog at the end fits
 * in.
 */
#include "test_util.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace sanabase::test {

CarpetaTemporal::CarpetaTemporal() {
  // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
  // pointer to a literal.
  char plantilla[] = "/tmp/sanabase-test-XXXXXX";
  if (::mkdtemp(plantilla) == nullptr) throw std::runtime_error("mkdtemp falló");
  ruta_ = plantilla;
  ::chmod(ruta_.c_str(), 0777);
}

CarpetaTemporal::~CarpetaTemporal() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(ruta_, ec);
}

void escribir_archivo(const std::string& ruta, const std::string& contenido) {
  std::ofstream f(ruta, std::ios::binary | std::ios::trunc);
  if (!f) throw std::runtime_error("no se pudo escribir " + ruta);
  f << contenido;
}

std::string leer_archivo(const std::string& ruta) {
  std::ifstream f(ruta, std::ios::binary);
  if (!f) throw std::runtime_error("no se pudo leer " + ruta);
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::string leer_si_existe(const std::string& ruta) {
  std::ifstream f(ruta, std::ios::binary);
  std::ostringstream ss;
  // With the file not open nothing is inserted, so the result is an empty string and not an
  // exception.
  ss << f.rdbuf();
  return ss.str();
}

void cambiar_un_byte(const std::string& ruta, bool misma_fecha) {
  struct stat antes;
  ASSERT_EQ(::stat(ruta.c_str(), &antes), 0);
  const int fd = ::open(ruta.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  char b = 0;
  // A 5-byte file is changed at offset 2; an empty one has no byte to read, and the pread
  // assertion fails the test.
  const off_t medio = antes.st_size / 2;
  ASSERT_EQ(::pread(fd, &b, 1, medio), 1);
  // XOR with a nonzero mask changes whatever value was there: 0x00 becomes 0x5a.
  b = static_cast<char>(b ^ 0x5a);
  ASSERT_EQ(::pwrite(fd, &b, 1, medio), 1);
  ::close(fd);
  // Set after the write, because pwrite itself moves the modification time.
  struct timespec tiempos[2] = {antes.st_atim, antes.st_mtim};
  if (!misma_fecha) tiempos[1].tv_sec += 60;
  ASSERT_EQ(::utimensat(AT_FDCWD, ruta.c_str(), tiempos, 0), 0);
}

std::string reemplazar(std::string texto, const std::string& marca, const std::string& valor) {
  // The search resumes after the inserted text, so a value containing the mark is not replaced
  // again: "a" by "aa" turns "aba" into "aabaa".
  for (auto p = texto.find(marca); p != std::string::npos; p = texto.find(marca, p + valor.size())) {
    texto.replace(p, marca.size(), valor);
  }
  return texto;
}

std::string fallo_de(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  ADD_FAILURE() << "no falló";
  return "(no falló)";
}

// The environment of this process with `entorno`'s "K=V" put in (a bare "K" removes K), as
// putenv would leave it.
static std::vector<std::string> entorno_con(const std::vector<std::string>& entorno) {
  std::vector<std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) vars.emplace_back(*e);
  for (const auto& kv : entorno) {
    // For a bare "K", find gives npos and substr takes the whole word as the key.
    const std::string clave = kv.substr(0, kv.find('='));
    // Old entries go first, so a key given twice keeps its last value.
    std::erase_if(vars, [&](const std::string& v) { return v.substr(0, v.find('=')) == clave; });
    if (kv.find('=') != std::string::npos) vars.push_back(kv);
  }
  return vars;
}

Resultado correr_sanabase(const std::vector<std::string>& argumentos, const std::vector<std::string>& entorno,
                          const std::string& cwd, const std::function<void(pid_t)>& mientras) {
  CarpetaTemporal tmp;
  const std::string out = tmp.ruta() + "/out", err = tmp.ruta() + "/err";
  // Everything the child needs is made before fork: tests fork while other threads allocate (ERP
  // sessions, a second run), and a child may then take no lock another thread held at the fork,
  // the sanitizers' allocator's included.
  std::vector<char*> argv;
  // These arrays only borrow the strings' memory; argumentos and vars must stay unchanged until
  // the exec.
  argv.push_back(const_cast<char*>(SANABASE_BIN));
  for (const auto& a : argumentos) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const std::vector<std::string> vars = entorno_con(entorno);
  std::vector<char*> envp;
  for (const auto& v : vars) envp.push_back(const_cast<char*>(v.c_str()));
  envp.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork falló");
  if (pid == 0) {
    int fo = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int fe = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int fi = ::open("/dev/null", O_RDONLY);
    // _exit skips the exit handlers and stream buffers copied from the test process. Status 126
    // means the child could not be set up, 127 that exec failed.
    if (fo < 0 || fe < 0 || fi < 0) ::_exit(126);
    ::dup2(fi, 0);
    ::dup2(fo, 1);
    ::dup2(fe, 2);
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
    ::execve(SANABASE_BIN, argv.data(), envp.data());
    ::_exit(127);
  }
  // Called before waitpid: an ended child stays a zombie until then, so its pid cannot pass to
  // another process while the callback signals it.
  if (mientras) mientras(pid);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  Resultado r;
  // Death by signal is reported as a shell does: SIGKILL (9) gives 137.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // Read before returning, since tmp's destructor deletes both files.
  r.salida = leer_archivo(out);
  r.error = leer_archivo(err);
  return r;
}

int correr_esta_prueba(const std::vector<std::string>& delante, const std::vector<std::string>& entorno) {
  const auto* prueba = ::testing::UnitTest::GetInstance()->current_test_info();
  std::vector<std::string> palabras = delante;
  palabras.push_back(std::filesystem::read_symlink("/proc/self/exe").string());
  // The child enters this same test from its start, so the test needs something in `entorno` or
  // the wrapper to tell it not to launch itself again.
  palabras.push_back(std::string("--gtest_filter=") + prueba->test_suite_name() + "." + prueba->name());
  const std::vector<std::string> vars = entorno_con(entorno);
  // Made before fork: the child of a process with threads may not allocate.
  std::vector<char*> argv, envp;
  for (const auto& p : palabras) argv.push_back(const_cast<char*>(p.c_str()));
  argv.push_back(nullptr);
  for (const auto& v : vars) envp.push_back(const_cast<char*>(v.c_str()));
  envp.push_back(nullptr);
  const pid_t hijo = ::fork();
  if (hijo < 0) return -1;
  if (hijo == 0) {
    ::execvpe(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  int estado = 0;
  while (::waitpid(hijo, &estado, 0) < 0) {
    // A signal handled during the wait is no result, so only EINTR retries.
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(estado) ? WEXITSTATUS(estado) : 128 + WTERMSIG(estado);
}

void matar_si_no_termina(pid_t pid) {
  for (int i = 0; i < 600; ++i) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string linea;
    // A zombie counts as ended: the caller reaps the child only after this returns, so its /proc
    // entry would otherwise last the whole 600 rounds of 100 ms.
    if (!std::getline(stat, linea) || linea.find(") Z ") != std::string::npos) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ::kill(pid, SIGKILL);
}

}  // namespace sanabase::test
