"""An HTTPS server standing in for Google's token endpoint, the Gmail API, the Microsoft identity
platform and Microsoft Graph. Prints its port, then serves until killed.

Every request is appended to --out as one JSON line (method, path, headers in order, body; form
fields decoded; a Gmail "raw" message decoded as a mail reader would). Answers come from --script,
a JSON object mapping a path to {"status": int, "body": text or JSON value}; paths not in it get
a successful answer. An answer may instead give raw bytes as "body_hex", repeated "repeat" times,
and may come slowly: "drip" seconds between each of four pieces of its body, or "stall" seconds of
silence after its headers; with "no_length" it has no Content-Length and ends with the connection.
With --hang the server accepts connections and never answers.
"""
import argparse
import base64
import binascii
import email
import email.header
import email.policy
import http.server
import json
import os
import socket
import ssl
import sys
import time
import urllib.parse

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(__file__))
import tls_ca  # noqa: E402

p = argparse.ArgumentParser()
p.add_argument("--dir", required=True, help="folder of the test CA")
p.add_argument("--out", default=os.devnull)
p.add_argument("--script")
p.add_argument("--hang", action="store_true")
p.add_argument("--host", default="127.0.0.1")
args = p.parse_args()

ACCESS_TOKEN = "ya29.token-de-acceso-de-prueba"
POR_OMISION = {
    "/o/oauth2/token": {"status": 200, "body": {"access_token": ACCESS_TOKEN, "expires_in": 3599,
                                                "token_type": "Bearer"}},
    "/gmail/v1/users/me/messages/send": {"status": 200, "body": {"id": "18c0", "labelIds": ["SENT"]}},
    "/common/oauth2/v2.0/token": {"status": 200, "body": {"access_token": ACCESS_TOKEN, "token_type": "Bearer",
                                                          "expires_in": 3600}},
    "/v1.0/me/sendMail": {"status": 202, "body": ""},
}
guion = dict(POR_OMISION)
if args.script:
    with open(args.script, encoding="utf-8") as f:
        guion.update(json.load(f))


def decodificar_raw(raw):
    """The Gmail message as a reader sees it; 'valido' tells whether raw is padded URL-safe Base64."""
    valido = len(raw) % 4 == 0 and all(c.isalnum() or c in "-_=" for c in raw)
    try:
        crudo = base64.urlsafe_b64decode(raw.encode("ascii"))
    except (binascii.Error, ValueError):
        return {"valido": False}
    msg = email.message_from_bytes(crudo, policy=email.policy.compat32)
    asunto = msg["subject"]
    payload = msg.get_payload(decode=True)
    return {
        "valido": valido,
        "message": crudo.decode("ascii", "backslashreplace"),
        "headers": [[k, v] for k, v in msg.items()],
        "subject": str(email.header.make_header(email.header.decode_header(asunto))) if asunto else None,
        "charset": msg.get_content_charset(),
        "body": payload.decode(msg.get_content_charset() or "ascii"),
    }


class Manejador(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *a):
        pass

    def do_POST(self):
        largo = int(self.headers.get("Content-Length", "0"))
        cuerpo = self.rfile.read(largo).decode("utf-8", "backslashreplace")
        ruta = urllib.parse.urlsplit(self.path).path
        entrada = {"method": "POST", "path": self.path, "headers": [[k, v] for k, v in self.headers.items()],
                   "body": cuerpo}
        if self.headers.get("Content-Type", "").startswith("application/x-www-form-urlencoded"):
            entrada["form"] = urllib.parse.parse_qsl(cuerpo, keep_blank_values=True)
        if ruta.endswith("/messages/send"):
            try:
                entrada["raw_decoded"] = decodificar_raw(json.loads(cuerpo)["raw"])
            except (ValueError, KeyError, TypeError):
                pass
        with open(args.out, "a", encoding="utf-8") as f:
            f.write(json.dumps(entrada, ensure_ascii=False) + "\n")

        respuesta = guion.get(ruta, {"status": 404, "body": {"error": {"message": "ruta desconocida"}}})
        if "body_hex" in respuesta:
            datos = bytes.fromhex(respuesta["body_hex"])
        else:
            datos = respuesta.get("body", "")
            if not isinstance(datos, str):
                datos = json.dumps(datos)
            datos = datos.encode("utf-8")
        datos *= respuesta.get("repeat", 1)
        self.send_response(respuesta["status"])
        self.send_header("Content-Type", "application/json; charset=UTF-8")
        if respuesta.get("no_length"):
            self.close_connection = True  # the body ends where the connection does
        else:
            self.send_header("Content-Length", str(len(datos)))
        self.end_headers()
        self.wfile.flush()
        time.sleep(respuesta.get("stall", 0))
        goteo = respuesta.get("drip", 0)
        if goteo:
            cuarto = (len(datos) + 3) // 4
            for i in range(4):
                time.sleep(goteo)
                self.wfile.write(datos[i * cuarto:(i + 1) * cuarto])
                self.wfile.flush()
        else:
            try:
                self.wfile.write(datos)
            except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
                pass  # the client may stop reading a large answer


def colgado():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    s.listen(16)
    print(s.getsockname()[1], flush=True)
    abiertas = []
    while True:
        c, _ = s.accept()
        abiertas.append(c)  # held open, never answered


if args.hang:
    colgado()
else:
    ctx = tls_ca.contexto_servidor(args.dir)
    servidor = http.server.ThreadingHTTPServer((args.host, 0), Manejador)
    servidor.socket = ctx.wrap_socket(servidor.socket, server_side=True)
    print(servidor.server_address[1], flush=True)
    servidor.serve_forever()
