#include "ciclo/recuperacion.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <optional>
#include <stdexcept>

#include "ciclo/archivos_ciclo.h"
#include "ciclo/espera_servidor.h"
#include "ciclo/herramientas.h"
#include "ejecucion/alcance.h"
#include "ejecucion/errores.h"
#include "ejecucion/estado.h"
#include "ejecucion/mensajes.h"
#include "ejecucion/metricas.h"
#include "ejecucion/registro.h"
#include "empresa/rutas_empresa.h"
#include "firebird/estado_bd.h"
#include "firebird/servicio.h"
#include "util/archivos.h"
#include "util/error_sistema.h"
#include "util/espera.h"
#include "util/identidad_proceso.h"
#include "util/senales.h"

namespace sanabase {

namespace {

// Where the original set aside stands: its hidden name until it has taken the archive's.
std::string ruta_original_final(const RutasEmpresa& r) {
  return es_archivo_regular(r.apartada) ? r.apartada : r.archivada;
}

// " {empresa} no tiene ninguna base de datos en servicio..." when its file is missing, and the
// metrics then say so too; empty otherwise.
std::string texto_sin_servicio(const RutasEmpresa& r) {
  if (existe(r.bd)) return "";
  metricas_en_servicio(false);
  return " " + texto_sin_base_en_servicio(r) + ".";
}

// Whether the file under the company's name is a database in service, as the server sees it.
bool bd_en_servicio(const RutasEmpresa& r) {
  const std::string& bd = r.bd;
  try {
    return existe(bd) && estado_archivo_bd(bd) == EstadoArchivoBd::en_servicio;
  } catch (const std::exception&) {
    return false;
  }
}

// Each file of the company that is present and what it is, where no journal says which stage its
// cycle reached; `faltante`: the company's file is missing, so the set-aside original is the
// interrupted cycle's.
std::string archivos_presentes(const RutasEmpresa& r, bool en_servicio) {
  const RunState& st = estado();
  const bool faltante = !existe(r.bd);
  std::string lista;
  auto anotar = [&lista](const std::string& ruta, const std::string& que) {
    lista += (lista.empty() ? "" : "; ") + ruta + ": " + que;
  };
  if (!faltante) {
    anotar(r.bd, en_servicio ? "la base de datos de la empresa, en servicio"
                             : "la base de datos de la empresa, que no está en servicio");
  }
  for (const std::string& original : originales_apartados(r)) {
    anotar(original, faltante ? "el original de esta noche, completo"
                              : "el original que apartó el último mantenimiento, completo");
  }
  for (const ArchivoSuelto& a : archivos_sueltos(carpeta_de(r.bd), st.empresa)) {
    if (!a.es_original) anotar(a.ruta, "una restauración, que pudo no haberse validado");
  }
  if (existe(r.diario)) anotar(r.diario, "la bitácora de mantenimiento, que no se puede usar");
  return "Archivos de " + st.empresa + ": " + lista + ".";
}

std::string mensaje_recuperacion_fallida(const RutasEmpresa& r, const Diario& b,
                                         const std::string& con_prefijo) {
  const RunState& st = estado();
  const std::string causa = sin_prefijo_error(con_prefijo);
  std::string que_hacer;
  // The advice follows the files as they are, which the stage of a damaged record may contradict.
  const bool bd = existe(r.bd);
  const bool apartada = es_archivo_regular(r.apartada);
  TramoCiclo tramo = datos_etapa(b.etapa).tramo;
  if (tramo == TramoCiclo::sin_mover && !bd && apartada) tramo = TramoCiclo::apartada;
  if (tramo == TramoCiclo::apartada && bd && !apartada) tramo = TramoCiclo::sin_mover;
  switch (tramo) {
    case TramoCiclo::sin_mover:
      que_hacer = bd ? "La base de datos " + r.bd +
                           " no se movió: póngala en línea con gfix -online y borre el archivo " + r.diario +
                           "."
                     : "No existe la base de datos " + r.bd + " ni el archivo " + r.apartada +
                           ": busque la base de datos de la empresa en " + carpeta_de(r.bd) +
                           " antes de borrar el archivo " + r.diario + ". No borre ninguna base de datos.";
      break;
    case TramoCiclo::apartada:
      que_hacer = "La base de datos original completa es el archivo " + r.apartada +
                  ": cuando el servidor ya no lo use, y si " + r.bd + " no existe, renombre el archivo a " +
                  r.bd + ", póngala en línea con gfix -online y borre el archivo " + r.diario +
                  ". No borre ninguna base de datos.";
      break;
    case TramoCiclo::validada:
      que_hacer = "La base de datos restaurada y validada es " + r.bd + " (o, si no existe, " + r.restaurada +
                  ", que debe tomar ese nombre); la original es el archivo " + ruta_original_final(r) +
                  ": póngala en línea con gfix -online y borre el archivo " + r.diario +
                  ". No borre ninguna base de datos.";
      break;
  }
  return std::string(PREFIJO_ERROR) + "No fue posible recuperar el mantenimiento interrumpido de " +
         st.empresa + ": " + causa + " " + que_hacer + texto_sin_servicio(r);
}

[[noreturn]] void diario_ajena(const RutasEmpresa& r, const std::string& causa) {
  throw ErrorEmpresa(std::string(PREFIJO_ERROR) + "La bitácora de mantenimiento " + r.diario + " " + causa +
                     ". No se movió ni se borró ningún archivo; revísela a mano.");
}

// The journal names the same file as `actual` when the name is the same and the folder is the same
// folder, whatever the spelling of the data folder's path at the time.
bool mismo_archivo(const std::string& del_diario, const std::string& actual) {
  return nombre_de(del_diario) == nombre_de(actual) && misma_carpeta(del_diario, actual);
}

// A working file the journal names: in the company's folder, under one of the company's hidden
// names of that kind or, from an earlier version, under the fixed name `fijo`. Its path as the
// folder is spelled now, or empty when the journal names another file.
std::string archivo_del_diario(const RutasEmpresa& r, const std::string& del_diario, const char* postfijo,
                               const std::string& fijo) {
  const RunState& st = estado();
  if (mismo_archivo(del_diario, fijo)) return fijo;
  if (!misma_carpeta(del_diario, r.bd) || !es_nombre_oculto(nombre_de(del_diario), st.empresa, postfijo)) {
    return "";
  }
  return carpeta_de(r.bd) + "/" + nombre_de(del_diario);
}

// The dated name a restore of a kept backup gives the database it replaced, as the folder is
// spelled now; empty when the journal names none, nullopt when it names another kind of file.
std::optional<std::string> archivado_del_diario(const RutasEmpresa& r, const std::string& del_diario) {
  const RunState& st = estado();
  if (del_diario.empty()) return "";
  const std::string nombre = nombre_de(del_diario);
  const std::string prefijo = st.empresa + POSTFIJO_ANTES_DE_RESTAURAR;
  if (!misma_carpeta(del_diario, r.bd) || nombre.rfind(prefijo, 0) != 0 ||
      nombre.size() <= prefijo.size() + 4 || nombre.substr(nombre.size() - 4) != ".fdb" ||
      nombre.find('/') != std::string::npos) {
    return std::nullopt;
  }
  return carpeta_de(r.bd) + "/" + nombre;
}

}  // namespace

std::string texto_arreglo(const RutasEmpresa& r, Arreglo a) {
  switch (a) {
    case Arreglo::nada:
      return "";
    case Arreglo::en_linea:
      return "se puso de nuevo en línea la base de datos " + r.bd + ".";
    case Arreglo::restituida:
      return "se restituyó la base de datos original desde el archivo " + r.apartada + ".";
    case Arreglo::restauracion_conservada:
      return "la restauración había terminado: se conservó la base de datos restaurada " + r.bd +
             " y se puso de nuevo en línea la base de datos anterior " + ruta_original_final(r) + ".";
    case Arreglo::terminada:
      return "la restauración ya estaba validada: tomó el nombre " + r.bd +
             " y se puso de nuevo en línea la base de datos anterior " + ruta_original_final(r) + ".";
    case Arreglo::en_linea_anterior:
      return "se puso de nuevo en línea la base de datos anterior " + ruta_original_final(r) + ".";
  }
  return "";
}

std::string texto_restauracion_conservada(const RutasEmpresa& r) {
  const RunState& st = estado();
  return "La restauración de " + st.empresa +
         " terminó en el servidor: se conservó la base de datos restaurada " + r.bd +
         " y la base de datos anterior quedó en el archivo " + ruta_original_final(r) + ".";
}

std::vector<std::string> originales_apartados(const RutasEmpresa& r) {
  const RunState& st = estado();
  std::vector<std::string> lista;
  if (es_archivo_regular(r.archivada)) lista.push_back(r.archivada);
  for (const ArchivoSuelto& a : archivos_sueltos(carpeta_de(r.bd), st.empresa)) {
    if (a.es_original) lista.push_back(a.ruta);
  }
  return lista;
}

std::string texto_sin_base_en_servicio(const RutasEmpresa& r) {
  return texto_sin_base_en_servicio(estado().empresa, r.bd, existe(r.bd));
}

std::string texto_sin_base_en_servicio(const std::string& empresa, const std::string& bd, bool hay_archivo) {
  return empresa + " no tiene ninguna base de datos en servicio" +
         (hay_archivo ? ": " + bd + " no está en servicio" : ": no existe " + bd);
}

void atender_diario_rechazado(const RutasEmpresa& r, const std::string& rechazo) {
  const RunState& st = estado();
  const std::string& bd = r.bd;
  std::string texto = std::string(PREFIJO_ERROR) + rechazo;
  const std::vector<std::string> originales = originales_apartados(r);
  bool devuelta = false;
  if (!existe(bd) && originales.size() == 1) {
    // The one whole copy the interrupted cycle set aside: the company's name stood vacant since.
    const std::string& original = originales[0];
    SinInterrupciones sin_interrupciones;
    try {
      checar_servidor_libre({original, bd}, "devolver la base de datos original de " + st.empresa);
      dar_nombre_de_empresa(original, bd, st.empresa);
      devuelta = true;
      texto += " La base de datos " + bd +
               " no existía: se le devolvió el original de esta noche, completo, " + "desde el archivo " +
               original;
      poner_en_linea_si_hace_falta(bd, r);
      texto += ", y se puso en línea";
      // Its record is of no more use; kept for whoever looks into the damage.
      renombrar_archivo(r.diario, r.diario_danado);
      texto += "; la bitácora dañada se guardó como " + r.diario_danado + ".";
    } catch (const std::exception& e) {
      if (alcance_de(std::current_exception()) == Alcance::corrida) throw;
      texto += devuelta
                   ? ", pero: " + std::string(e.what())
                   : " " + texto_no_fue_posible("devolver el original " + original + " a " + bd, e.what());
    }
  }
  const bool en_servicio = bd_en_servicio(r);
  metricas_en_servicio(en_servicio);
  if (!en_servicio) {
    texto += " " + texto_sin_base_en_servicio(r) + ".";
  }
  texto += " " + archivos_presentes(r, en_servicio);
  if (!devuelta) texto += " No se movió ni se borró ningún archivo.";
  texto += " No borre ninguna base de datos";
  if (existe(bd)) {
    texto += existe(r.diario) ? "; cuando haya revisado los archivos, borre la bitácora." : ".";
  } else if (!originales.empty()) {
    texto += ": cuando el servidor ya no lo use, dé al original de esta noche el nombre " + bd +
             ", póngalo en línea con gfix -online y borre la bitácora.";
  } else {
    texto += ".";
  }
  throw ErrorEmpresa(texto);
}

void checar_servidor_libre(const std::vector<std::string>& rutas, const std::string& que) {
  if (!esperar_bases_libres(rutas, espera_servidor_libre())) {
    std::string lista;
    for (const auto& r : rutas) lista += (lista.empty() ? "" : " y ") + r;
    throw std::runtime_error(
        "No fue posible " + que + ": el servidor Firebird todavía tiene abierto " + lista +
        " (probablemente un respaldo o una restauración que sigue en curso). No se movió "
        "ningún archivo; ejecute de nuevo el proceso cuando el servidor termine.");
  }
}

PlanArreglo decidir_arreglo(const Situacion& s, const RutasEmpresa& r) {
  using P = PasoArreglo;
  PlanArreglo plan;
  auto impedir = [&](const std::string& causa) {
    plan.pasos.clear();
    plan.impedimento = causa;
    return plan;
  };
  // The company gets its database back first; the unvalidated restore goes after.
  auto restituir = [&](P como) {
    plan.pasos.push_back(como);
    if (s.restaurada) plan.pasos.push_back(P::borrar_restaurada);
    plan.pasos.push_back(P::en_linea_bd);
    plan.resultado = Arreglo::restituida;
    return plan;
  };
  const std::string nada_encontrado =
      "no se encontró la base de datos " + r.bd + " ni el archivo " + r.apartada + ".";
  switch (datos_etapa(s.etapa).tramo) {
    case TramoCiclo::sin_mover:
      // The files say the stage is older than the cycle got: a damaged newer record gave way to
      // it, and the original waits set aside under the company's vacant name.
      if (!s.bd && s.apartada) return restituir(P::restituir_original);
      if (!s.bd) return impedir("no existe la base de datos " + r.bd + ".");
      plan.pasos = {P::en_linea_bd};
      plan.resultado = Arreglo::en_linea;
      return plan;
    case TramoCiclo::apartada:
      if (s.bd && s.apartada) {
        // Only an earlier version restored under the company's name before validating.
        if (s.estado_bd != EstadoArchivoBd::en_servicio) return restituir(P::restituir_sobre_bd);
        if (s.etapa == EtapaCiclo::devolviendo) {
          return impedir("la base de datos " + r.bd +
                         " está en servicio y puede tener escrituras nuevas, y la original completa es el "
                         "archivo " +
                         r.apartada + "; no se reemplazó ninguna de las dos.");
        }
        plan.pasos = {P::en_linea_apartada};
        plan.resultado = Arreglo::restauracion_conservada;
        return plan;
      }
      if (s.apartada) return restituir(P::restituir_original);
      if (!s.bd) return impedir(nada_encontrado);
      // Not moved yet, or already put back.
      if (s.restaurada) plan.pasos.push_back(P::borrar_restaurada);
      plan.pasos.push_back(P::en_linea_bd);
      plan.resultado = Arreglo::en_linea;
      return plan;
    case TramoCiclo::validada:
      // Until the restore has the company's name, it waits under its hidden one.
      if (s.etapa == EtapaCiclo::validada && s.restaurada && s.bd) {
        return impedir("el archivo " + r.bd + " apareció mientras la base de datos restaurada " +
                       r.restaurada + " esperaba tomar ese nombre; no se reemplazó.");
      }
      if (s.etapa == EtapaCiclo::validada && s.restaurada) {
        plan.pasos = {P::dar_nombre_a_restaurada};
        if (s.apartada) plan.pasos.push_back(P::en_linea_apartada);
        plan.resultado = Arreglo::terminada;
        return plan;
      }
      if (!s.bd) return s.apartada ? restituir(P::restituir_original) : impedir(nada_encontrado);
      if (s.apartada) plan.pasos = {P::en_linea_apartada};
      plan.resultado = s.apartada ? Arreglo::en_linea_anterior : Arreglo::nada;
      return plan;
  }
  return plan;
}

Arreglo poner_a_salvo(const RutasEmpresa& r, EtapaCiclo etapa) {
  const RunState& st = estado();
  const std::string& bd = r.bd;
  const std::string& apartada = r.apartada;
  const std::string& restaurada = r.restaurada;
  Situacion s{etapa, existe(bd), es_archivo_regular(apartada), existe(restaurada), EstadoArchivoBd::ausente};
  if (s.bd) s.estado_bd = estado_archivo_bd(bd);
  const PlanArreglo plan = decidir_arreglo(s, r);
  if (!plan.impedimento.empty()) throw ArregloImpedido(plan.impedimento);
  bool espera_hecha = false;
  bool hizo_falta = true;
  for (PasoArreglo paso : plan.pasos) {
    if (paso != PasoArreglo::en_linea_bd && paso != PasoArreglo::en_linea_apartada && !espera_hecha) {
      // A backup or restore that outlived its gbak still has these files open in the server.
      checar_servidor_libre({bd, apartada, restaurada}, "poner en orden los archivos de " + st.empresa);
      espera_hecha = true;
    }
    switch (paso) {
      case PasoArreglo::borrar_restaurada:
        borrar_archivo(restaurada);
        break;
      case PasoArreglo::restituir_original:
        dar_nombre_de_empresa(apartada, bd, st.empresa);
        break;
      case PasoArreglo::restituir_sobre_bd:
        // The unfinished restore goes first, and the original takes the name through the reserve: a
        // rename over it would leave that file's identity, soon another file's, to a session that
        // looked the name up a moment before.
        borrar_archivo(bd);
        dar_nombre_de_empresa(apartada, bd, st.empresa);
        break;
      case PasoArreglo::dar_nombre_a_restaurada:
        dar_nombre_de_empresa(restaurada, bd, st.empresa);
        break;
      case PasoArreglo::en_linea_bd:
        hizo_falta = poner_en_linea_si_hace_falta(bd, r);
        break;
      case PasoArreglo::en_linea_apartada:
        hizo_falta = poner_en_linea_si_hace_falta(apartada, r);
        break;
    }
  }
  // Back in service under its hidden name, the original takes the archive's name when it is free.
  if (std::find(plan.pasos.begin(), plan.pasos.end(), PasoArreglo::en_linea_apartada) != plan.pasos.end())
    archivar_original(apartada, r.archivada);
  if (!hizo_falta && (plan.resultado == Arreglo::en_linea || plan.resultado == Arreglo::en_linea_anterior))
    return Arreglo::nada;
  return plan.resultado;
}

void recuperar_ciclo_interrumpido(const RutasEmpresa& rutas, const Diario& b,
                                  const std::string& esta_ejecucion) {
  const RunState& st = estado();
  const std::string original =
      archivo_del_diario(rutas, b.archivo_original, POSTFIJO_ANT_TEMP, rutas.archivada);
  const std::string restaurado =
      b.archivo_restaurado.empty() ? rutas.restaurada_fija
                                   : archivo_del_diario(rutas, b.archivo_restaurado, POSTFIJO_RESTAURADA, "");
  const std::optional<std::string> archivado = archivado_del_diario(rutas, b.archivo_archivado);
  if (b.empresa != st.empresa || !mismo_archivo(b.base_de_datos, rutas.bd) || original.empty() ||
      restaurado.empty() || !archivado) {
    diario_ajena(rutas, "nombra archivos que no son los de " + st.empresa);
  }
  // From here on the files are those of the cycle the journal describes.
  RutasEmpresa r = rutas;
  r.apartada = original;
  r.restaurada = restaurado;
  if (!archivado->empty()) r.archivada = *archivado;
  if (!b.ejecucion.empty() && b.ejecucion != esta_ejecucion && proceso_vivo(b.ejecucion)) {
    diario_ajena(r, "es de otra ejecución de sanabase que sigue en curso (proceso " +
                        b.ejecucion.substr(0, b.ejecucion.find(' ')) + ")");
  }
  SinInterrupciones sin_interrupciones;
  try {
    // A restore whose program was killed goes on by itself and will replace the file under the
    // company's name: nothing may be moved until it has ended.
    // Under the guard a signal does not cut the wait short: the company gets its database back.
    if (!b.restauracion.empty() &&
        esperar([&] { return !proceso_vivo(b.restauracion); },
                {.hasta = std::chrono::steady_clock::now() + espera_servidor_libre(),
                 .pausa = std::chrono::milliseconds(250),
                 .ante_senal = AnteSenal::seguir,
                 .que = "esperar a la restauración interrumpida"}) == FinEspera::vencida) {
      throw std::runtime_error("la restauración que inició la ejecución interrumpida (proceso " +
                               b.restauracion.substr(0, b.restauracion.find(' ')) +
                               ") sigue en curso. No se movió ningún archivo; ejecute de nuevo el proceso "
                               "cuando termine.");
    }
    const std::string hecho = texto_arreglo(r, poner_a_salvo(r, b.etapa));
    if (!hecho.empty())
      log("Se encontró un mantenimiento interrumpido de " + st.empresa + ": " + hecho, 1, true);
    borrar_diario(r.diario);
  } catch (const std::exception& e) {
    throw ErrorEmpresa(mensaje_recuperacion_fallida(r, b, e.what()));
  }
}

}  // namespace sanabase
