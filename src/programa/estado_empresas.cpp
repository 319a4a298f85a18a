#include "programa/estado_empresas.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "ciclo/archivos_ciclo.h"
#include "ciclo/diario.h"
#include "ciclo/herramientas.h"
#include "ciclo/recuperacion.h"
#include "ejecucion/estado.h"
#include "ejecucion/mensajes.h"
#include "empresa/nombre_empresa.h"
#include "empresa/rutas_actuales.h"
#include "empresa/rutas_empresa.h"
#include "firebird/estado_bd.h"
#include "programa/config.h"
#include "programa/informe_estado.h"
#include "programa/linea_de_ordenes.h"
#include "respaldos/respaldos_guardados.h"
#include "util/ajustes_servicio.h"
#include "util/archivos.h"
#include "util/error_sistema.h"
#include "util/generaciones.h"
#include "util/identidad_proceso.h"
#include "util/texto.h"

namespace sanabase {

namespace {

// A file as lstat sees it: a link is not followed.
std::optional<struct stat> archivo(const std::string& ruta) {
  struct stat info;
  // Any failure counts as absence, a folder that may not be searched as much as a missing file.
  if (::lstat(ruta.c_str(), &info) != 0) return std::nullopt;
  return info;
}

void fallar(EstadoEmpresa& e, Nivel nivel, const std::string& texto) {
  for (const Falla& f : e.fallas) {
    if (f.texto == texto) return;
  }
  e.fallas.push_back({nivel, texto});
}

void reunir_ultimo(EstadoEmpresa& e, const std::vector<RegistroHistorial>& historial, std::time_t ahora,
                   Umbrales umbrales) {
  const RunState& st = estado();
  for (const RegistroHistorial& r : historial) {
    if (r.empresa != st.empresa || r.config != st.es_config) continue;
    // A night the deadline left it out, or the ERP did not know it, is no attempt.
    if (r.resultado == RESULTADO_NO_REGISTRADA) continue;
    if (r.resultado == RESULTADO_NO_INICIADO) {
      e.no_iniciado = r;
      continue;
    }
    e.no_iniciado.reset();
    e.ultimo_intento = r;
    if (r.resultado == "correcto") {
      e.ultimo_exito = r;
      e.intentos_fallidos = 0;
    } else {
      ++e.intentos_fallidos;
    }
  }
  if (!e.ultimo_exito) {
    // Never maintained is no better than overdue: there is no backup this program vouches for.
    fallar(e, Nivel::critico, "sin ningún mantenimiento correcto");
  } else {
    const std::int64_t hace = static_cast<std::int64_t>(ahora) - e.ultimo_exito->fin;
    e.horas_desde_exito = static_cast<double>(hace) / 3600.0;
    const auto pasadas = [hace](int horas) { return hace > static_cast<std::int64_t>(horas) * 3600; };
    const bool critico = pasadas(umbrales.critico);
    if (critico || (umbrales.aviso > 0 && pasadas(umbrales.aviso))) {
      e.umbral_pasado = critico ? umbrales.critico : umbrales.aviso;
      fallar(e, critico ? Nivel::critico : Nivel::advertencia,
             "sin mantenimiento correcto en " + std::to_string(hace / 3600) + " h");
    }
  }
  if (e.intentos_fallidos > 0) fallar(e, Nivel::advertencia, texto_intentos_fallidos(e.intentos_fallidos));
  if (e.no_iniciado) fallar(e, Nivel::advertencia, "no se inició por la ventana");
}

void reunir_respaldo(EstadoEmpresa& e, const RutasEmpresa& rutas, std::time_t ahora) {
  e.respaldo = rutas.respaldo;
  e.copia_configurada = !service_settings().backup_copy_dir.empty();
  const auto info = archivo(e.respaldo);
  if (!info || !S_ISREG(info->st_mode)) {
    if (e.ultimo_exito) fallar(e, Nivel::critico, "sin respaldo");
  } else {
    e.hay_respaldo = true;
    e.edad_respaldo = std::max<std::int64_t>(0, static_cast<std::int64_t>(ahora) - info->st_mtime);
    e.tamano_respaldo = static_cast<std::uintmax_t>(info->st_size);
    e.respaldos_guardados = 1;
    try {
      e.respaldos_guardados += generaciones_de(e.respaldo).size();
    } catch (const std::runtime_error&) {
      // The folder could be read for the newest backup: the count is left at what is certain.
    }
  }
  const std::optional<RegistroHistorial>& u = e.ultimo_exito;
  if (!e.hay_respaldo) {
    if (u && e.copia_configurada) fallar(e, Nivel::advertencia, "sin copia del respaldo");
    return;
  }
  if (u && !u->respaldo.copia.empty() && archivo(u->respaldo.copia)) {
    e.copia = u->respaldo.copia;
  } else if (u && e.copia_configurada) {
    fallar(e, Nivel::advertencia, "sin copia del respaldo");
  }
}

void reunir_pendiente(EstadoEmpresa& e, const RutasEmpresa& rutas) {
  e.diario = rutas.diario;
  try {
    const std::optional<Diario> d = leer_diario(e.diario);
    if (!d) return;
    e.etapa_pendiente = datos_etapa(d->etapa).texto;
    if (!d->ejecucion.empty() && proceso_vivo(d->ejecucion)) {
      // Tonight's run: the database is out of service on purpose, its hidden files are its own.
      e.pendiente = Pendiente::en_curso;
      return;
    }
    // No run is finishing it: the company's database was left shut down (a session held it at the
    // online step) or may have been. The ERP cannot work with it until it is brought online.
    if (datos_etapa(d->etapa).tramo == TramoCiclo::sin_mover) {
      e.pendiente = Pendiente::interrumpido_sin_mover;
      e.orden_en_servicio = orden_en_linea(rutas.bd);
      fallar(e, Nivel::critico, "fuera de servicio");
    } else {
      e.pendiente = Pendiente::interrumpido;
      fallar(e, Nivel::critico, "mantenimiento interrumpido pendiente");
    }
  } catch (const std::exception& ex) {
    e.pendiente = Pendiente::ilegible;
    e.etapa_pendiente = "ilegible";
    e.error_diario = ex.what();
    fallar(e, Nivel::critico, "bitácora de mantenimiento dañada");
  }
}

void reunir_sobrantes(EstadoEmpresa& e, const RutasEmpresa& propias) {
  const RunState& st = estado();
  std::vector<std::string> rutas;
  try {
    rutas = originales_apartados(propias);
    for (const ArchivoSuelto& a : archivos_sueltos(carpeta_de(propias.bd), st.empresa)) {
      if (!a.es_original) rutas.push_back(a.ruta);
    }
  } catch (const std::exception&) {
    // An unreadable folder shows in the database's own line.
  }
  rutas.push_back(propias.respaldo_temporal);
  rutas.push_back(propias.diario_danado);
  // Backups a run kept aside as changed after they were written, here and in the copy folder.
  std::vector<std::string> respaldos = {propias.respaldo};
  if (!service_settings().backup_copy_dir.empty()) respaldos.push_back(propias.copia);
  for (const std::string& respaldo : respaldos) {
    try {
      for (std::string& apartado : apartados_de(respaldo)) rutas.push_back(std::move(apartado));
    } catch (const std::exception&) {
      // A folder that cannot be read shows in the backups' own part.
    }
  }
  for (const std::string& ruta : rutas) {
    const auto info = archivo(ruta);
    if (!info) continue;
    Sobrante& sobrante = e.sobrantes.emplace_back();
    sobrante.ruta = ruta;
    if (S_ISREG(info->st_mode)) sobrante.tamano = static_cast<std::uintmax_t>(info->st_size);
    // The original a success sets aside stays until the next cycle by design; the rest are what an
    // unfinished cycle left, and a live run's are its own.
    if (ruta != propias.archivada && !e.en_curso()) fallar(e, Nivel::advertencia, "archivos sobrantes");
  }
}

// What the last proof found for the kept file `g`: by its path, or by the SHA-256 of the record that
// wrote it in the same folder (a kept file takes a dated name when a newer one arrives).
const ArchivoVerificado* verificado(const std::optional<Verificacion>& v, const RespaldoGuardado& g) {
  if (!v) return nullptr;
  const std::string sha = g.registro ? g.registro->respaldo.sha256 : "";
  const ArchivoVerificado* por_sha = nullptr;
  for (const ArchivoVerificado& a : v->archivos) {
    const bool mismo_registro = a.sha256_registrado.empty() || sha.empty() || a.sha256_registrado == sha;
    if (a.ruta == g.ruta && mismo_registro) return &a;
    if (!sha.empty() && a.sha256_registrado == sha && carpeta_de(a.ruta) == carpeta_de(g.ruta)) por_sha = &a;
  }
  return por_sha;
}

void revisar_guardados(EstadoEmpresa& e, const std::vector<RegistroHistorial>& historial,
                       const std::optional<Verificacion>& v, const std::string& nuevo, bool es_copia) {
  std::vector<RespaldoGuardado> guardados;
  try {
    guardados = respaldos_guardados(nuevo, historial);
  } catch (const std::exception&) {
    return;  // an unreadable copy folder: the missing copy says it
  }
  for (const RespaldoGuardado& g : guardados) {
    const auto info = archivo(g.ruta);
    if (!info) continue;
    const ArchivoVerificado* a = verificado(v, g);
    Hallazgo h;
    h.ruta = g.ruta;
    h.es_copia = es_copia;
    if (a && (a->resultado == ResultadoArchivo::no_coincide || a->resultado == ResultadoArchivo::ilegible)) {
      h.tipo =
          a->resultado == ResultadoArchivo::no_coincide ? TipoHallazgo::no_coincide : TipoHallazgo::ilegible;
      h.verificado = v->hora;
      if (h.tipo == TipoHallazgo::ilegible) h.error_lectura = a->detalle;
      fallar(e, Nivel::critico, es_copia ? "copia dañada" : "respaldo dañado");
      e.hallazgos.push_back(std::move(h));
    } else if (g.registro && !(g.ruta == nuevo && !es_copia && !e.etapa_pendiente.empty())) {
      // A cycle that has not ended may have written the newest backup before its record.
      const RegistroHistorial& r = *g.registro;
      const bool tamano =
          r.tamano_respaldo && *r.tamano_respaldo != static_cast<std::uintmax_t>(info->st_size);
      const bool hora =
          std::llabs(static_cast<long long>(info->st_mtime) - r.respaldo.escrito) > HOLGURA_FECHA;
      // A proof that read it whole after its last change vouches for it.
      const bool probado = a && a->resultado == ResultadoArchivo::coincide && v->hora >= info->st_ctime;
      if ((tamano || hora) && !probado) {
        h.tipo = TipoHallazgo::cambio;
        h.tamano = static_cast<std::uintmax_t>(info->st_size);
        h.fecha = static_cast<std::int64_t>(info->st_mtime);
        h.tamano_escrito = r.tamano_respaldo;
        h.escrito = r.respaldo.escrito;
        fallar(e, Nivel::critico, es_copia ? "copia modificada" : "respaldo modificado");
        e.hallazgos.push_back(std::move(h));
      }
    }
  }
}

void reunir_hallazgos(EstadoEmpresa& e, const RutasEmpresa& rutas,
                      const std::vector<RegistroHistorial>& historial, const std::optional<Verificacion>& v) {
  revisar_guardados(e, historial, v, e.respaldo, false);
  if (!service_settings().backup_copy_dir.empty()) revisar_guardados(e, historial, v, rutas.copia, true);
}

// A company whose file is missing has no database in service, whatever else is pending.
void reunir_en_servicio(EstadoEmpresa& e, const RutasEmpresa& rutas) {
  e.bd = rutas.bd;
  const auto info = archivo(e.bd);
  if (!info) {
    e.falta_bd = true;
    // Set aside by tonight's cycle.
    if (!e.en_curso()) fallar(e, Nivel::critico, "fuera de servicio");
    return;
  }
  if (!S_ISREG(info->st_mode)) return;
  e.tamano_bd = static_cast<std::uintmax_t>(info->st_size);
  // Shut down by hand, or left so: the header says it without asking the server. Tonight's
  // cycle, and an interrupted one, have already been told.
  if (e.en_curso() || !e.en_servicio()) return;
  const std::optional<int> modo = modo_apagado_en_cabecera(e.bd);
  if (!modo || *modo == 0) return;
  e.modo_apagado = *modo;
  e.orden_en_servicio = orden_en_linea(e.bd);
  fallar(e, Nivel::critico, "fuera de servicio");
}

}  // namespace

EstadoEmpresa empresa_rechazada(const std::string& empresa, const std::string& problema) {
  EstadoEmpresa e;
  e.empresa = nombre_visible(empresa);
  e.rechazo = problema;
  // Every night the run reports it as failed, and nothing else would say so here.
  e.fallas.push_back({Nivel::critico, "el mantenimiento rechaza su nombre"});
  return e;
}

EstadoEmpresa empresa_no_registrada(const std::string& empresa, const RegistroHistorial& omitida) {
  EstadoEmpresa e;
  e.empresa = empresa;
  e.registrada = false;
  e.omitida = omitida.inicio;
  // Not CRITICAL: the run skips it every night by design, and no database of the ERP is at risk.
  e.fallas.push_back({Nivel::advertencia, "no registrada en el sistema"});
  return e;
}

EstadoEmpresa estado_empresa(const RutasEmpresa& rutas, const std::vector<RegistroHistorial>& historial,
                             const std::optional<Verificacion>& verificacion, std::time_t ahora,
                             Umbrales umbrales) {
  EstadoEmpresa e;
  e.empresa = estado().empresa;
  reunir_ultimo(e, historial, ahora, umbrales);
  reunir_respaldo(e, rutas, ahora);
  reunir_pendiente(e, rutas);
  reunir_sobrantes(e, rutas);
  reunir_hallazgos(e, rutas, historial, verificacion);
  reunir_en_servicio(e, rutas);
  return e;
}

namespace {

// What the command line asks of --status; `error` when it cannot be understood.
struct PedidoEstado {
  bool json = false;
  std::optional<std::string> empresa;
  std::optional<int> aviso, critico;
  std::string archivo;
  std::string error;
};

constexpr const char* USO_ESTADO =
    "Parametros incorrectos. uso: sanabase --status [--json] [--empresa <nombre>] [-w <horas>] [-c <horas>] "
    "<archivo de configuracion>";

PedidoEstado leer_pedido(const std::vector<std::string>& argumentos) {
  PedidoEstado p;
  std::size_t i = 0;
  // --json keeps its place right after --status; the others follow in any order.
  if (i < argumentos.size() && argumentos[i] == OPCION_JSON) {
    p.json = true;
    ++i;
  }
  for (; i + 1 < argumentos.size(); i += 2) {
    const std::string& opcion = argumentos[i];
    const std::string& valor = argumentos[i + 1];
    if (opcion == OPCION_EMPRESA && !p.empresa) {
      p.empresa = recortar(valor, BLANCOS_ASCII);
    } else if ((opcion == OPCION_AVISO && !p.aviso) || (opcion == OPCION_CRITICO && !p.critico)) {
      // Read as the settings they stand in for (STATUS_WARNING_HOURS, STATUS_MAX_HOURS).
      const int minimo = opcion == OPCION_CRITICO ? 1 : 0;
      const std::optional<int> horas = entero_entre(valor, minimo, 100000);
      if (!horas) {
        p.error = "El umbral " + opcion + " debe ser un número entero de horas entre " +
                  std::to_string(minimo) + " y 100000, no \"" + valor + "\".";
        return p;
      }
      (opcion == OPCION_AVISO ? p.aviso : p.critico) = horas;
    } else {
      break;
    }
  }
  if (i + 1 != argumentos.size() || argumentos[i].rfind("-", 0) == 0) {
    p.error = USO_ESTADO;
    return p;
  }
  p.archivo = argumentos[i];
  return p;
}

// -w and -c over the settings; the warning, when neither says it, one hour below the critical.
std::optional<std::string> fijar_umbrales(EstadoCorrida& corrida, const PedidoEstado& p) {
  const ServiceSettings& ajustes = service_settings();
  const int critico = p.critico.value_or(ajustes.status_max_hours);
  const int aviso = p.aviso ? *p.aviso : ajustes.status_warning_hours.value_or(critico - 1);
  corrida.umbrales = {aviso, critico};
  if (aviso < critico) return std::nullopt;
  return "El umbral de advertencia (" + std::to_string(aviso) + " h, " +
         (p.aviso ? "-w" : "STATUS_WARNING_HOURS") + ") debe ser menor que el crítico (" +
         std::to_string(critico) + " h, " + (p.critico ? "-c" : "STATUS_MAX_HOURS") + ").";
}

int terminar(const EstadoCorrida& corrida, bool json) {
  imprimir(json ? json_estado(corrida) : texto_estado(corrida));
  return static_cast<int>(corrida.nivel());
}

}  // namespace

int mostrar_estado(const std::vector<std::string>& argumentos) {
  const PedidoEstado pedido = leer_pedido(argumentos);
  EstadoCorrida corrida;
  corrida.hora = std::time(nullptr);
  if (!pedido.error.empty()) {
    // A check that cannot run is UNKNOWN to a monitoring system, never CRITICAL.
    corrida.error = pedido.error;
    return terminar(corrida, pedido.json);
  }
  reiniciar_estado();
  RunState& st = estado();
  std::vector<RegistroHistorial> historial;
  std::optional<Verificacion> verificacion;
  try {
    leer_config_de_consulta(pedido.archivo);
    if (auto motivo = fijar_umbrales(corrida, pedido)) {
      corrida.error = *motivo;
      return terminar(corrida, pedido.json);
    }
    historial = leer_historial(ruta_dir_respaldos(*st.ruta_dir_datos));
    verificacion = leer_verificacion(ruta_dir_respaldos(*st.ruta_dir_datos));
  } catch (const std::exception& e) {
    corrida.error = texto_no_fue_posible("leer el estado de las empresas", e.what());
    return terminar(corrida, pedido.json);
  }
  for (const EmpresaSeleccionada& n : seleccion_de(*st.empresas_seleccionadas)) {
    // One service per company: a name given twice in the selection is still one.
    if (pedido.empresa && (n.empresa != *pedido.empresa || !corrida.empresas.empty())) continue;
    if (n.problema) {
      corrida.empresas.push_back(empresa_rechazada(n.empresa, *n.problema));
      continue;
    }
    if (!st.es_config) {
      if (auto omitida = omitida_por_no_registrada(historial, n.empresa)) {
        corrida.empresas.push_back(empresa_no_registrada(n.empresa, *omitida));
        continue;
      }
    }
    st.empresa = n.empresa;
    const RutasEmpresa rutas =
        rutas_empresa(*st.ruta_dir_datos, st.empresa, st.es_config, "", service_settings().backup_copy_dir);
    corrida.empresas.push_back(
        estado_empresa(rutas, con_copias_trasladadas(historial, rutas.copia_heredada, rutas.copia),
                       verificacion, corrida.hora, corrida.umbrales));
  }
  if (corrida.empresas.empty()) {
    corrida.error = pedido.empresa ? "La empresa \"" + *pedido.empresa +
                                         "\" no está entre las seleccionadas (EMPRESAS_SELECCIONADAS) del "
                                         "archivo de configuración."
                                   : "El archivo de configuración no selecciona ninguna empresa.";
  }
  return terminar(corrida, pedido.json);
}

}  // namespace sanabase
