"""An SMTP server with TLS and AUTH for tests. Prints its port, then serves until killed.

TLS is implicit unless --starttls (plain text until STARTTLS, which it requires before anything
else) or --plain (no TLS at all: not even STARTTLS is offered).

Each accepted message is appended to --out as one JSON line: envelope sender and recipients, the
login used, the raw message, its header fields in order, subject and body as a mail reader decodes
them, and the Date header as Python's RFC 5322 parser reads it (seconds since 1970, or null). Every
EHLO name and every RCPT command is recorded as sent. Mail is taken only after a login, unless
--no-auth, where the server offers no AUTH at all and takes mail from anyone. Like a strict server,
it refuses a recipient with blanks inside its angle brackets.
"""
import argparse
import asyncio
import email
import email.header
import email.policy
import email.utils
import json
import re
import sys
import warnings

from aiosmtpd.smtp import SMTP, AuthResult

sys.dont_write_bytecode = True  # keep the source tree clean
warnings.filterwarnings("ignore")  # AUTH without STARTTLS: with implicit TLS the session is already encrypted
sys.path.insert(0, __import__("os").path.dirname(__file__))
import tls_ca  # noqa: E402

p = argparse.ArgumentParser()
p.add_argument("--dir", required=True, help="folder of the test CA")
p.add_argument("--out", required=True)
p.add_argument("--port", type=int, default=0)
p.add_argument("--user", default="avisos@example.com")
p.add_argument("--password", default="clave-smtp")
p.add_argument("--refuse-rcpt", action="append", default=[], help="recipient to refuse")
p.add_argument("--greylist", action="append", default=[],
               help="ADDRESS:N refuses the recipient with 450 the first N times it is given")
p.add_argument("--defer-mail", type=int, default=0, help="answer MAIL FROM with 451 the first N times")
p.add_argument("--size-limit", type=int, default=33554432, help="SIZE offered and enforced at MAIL FROM")
p.add_argument("--require-fqdn-helo", action="store_true",
               help="refuse recipients after an EHLO name that is neither dotted nor an address literal")
p.add_argument("--refuse-data", action="store_true")
p.add_argument("--refuse-mail-from", action="store_true")
p.add_argument("--fail-quit", action="store_true", help="drop the connection on QUIT without a reply")
p.add_argument("--no-auth", action="store_true", help="offer no AUTH and take mail without a login")
p.add_argument("--plain", action="store_true", help="plain text, no TLS and no STARTTLS offered")
p.add_argument("--starttls", action="store_true", help="plain text until STARTTLS, required before MAIL")
p.add_argument("--host", default="127.0.0.1")
p.add_argument("--stall-data", type=float, default=0, help="seconds to wait before answering DATA")
p.add_argument("--slow", type=float, default=0, help="seconds to wait before answering MAIL, each RCPT and DATA")
args = p.parse_args()


greylist = {}
for g in args.greylist:
    direccion, veces = g.rsplit(":", 1)
    greylist[direccion] = int(veces)


def registrar(entrada):
    with open(args.out, "a", encoding="utf-8") as f:
        f.write(json.dumps(entrada, ensure_ascii=False) + "\n")


def autenticar(server, session, envelope, mechanism, auth_data):
    ok = auth_data.login.decode() == args.user and auth_data.password.decode() == args.password
    registrar({"evento": "auth", "login": auth_data.login.decode(), "ok": ok})
    return AuthResult(success=ok, handled=False)


class Manejador:

    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        session.host_name = hostname
        registrar({"evento": "ehlo", "nombre": hostname,
                   "tls": server.transport.get_extra_info("sslcontext") is not None})
        if args.no_auth:
            responses = [r for r in responses if not r.startswith("250-AUTH")]
        return responses

    async def handle_MAIL(self, server, session, envelope, address, mail_options):
        await asyncio.sleep(args.slow)
        if args.refuse_mail_from:
            return "550 5.7.1 remitente rechazado"
        if args.defer_mail > 0:
            args.defer_mail -= 1
            return "451 4.3.0 intente mas tarde"
        envelope.mail_from = address
        envelope.mail_options.extend(mail_options)
        return "250 OK"

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        await asyncio.sleep(args.slow)
        if address in args.refuse_rcpt or address in ("", "<>"):
            return "550 5.1.1 destinatario rechazado"
        if args.require_fqdn_helo and "." not in session.host_name and not session.host_name.startswith("["):
            return "504 5.5.2 <%s>: Helo command rejected: need fully-qualified hostname" % session.host_name
        if greylist.get(address, 0) > 0:
            greylist[address] -= 1
            return "450 4.2.0 <%s>: Recipient address rejected: Greylisted" % address
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        await asyncio.sleep(args.slow + args.stall_data)
        if args.refuse_data:
            return "554 5.6.0 contenido rechazado"
        crudo = envelope.original_content
        msg = email.message_from_bytes(crudo, policy=email.policy.compat32)
        asunto = msg["Subject"]
        asunto_dec = str(email.header.make_header(email.header.decode_header(asunto))) if asunto else None
        payload = msg.get_payload(decode=True)
        try:
            fecha = email.utils.parsedate_to_datetime(msg["Date"]).timestamp()
        except (TypeError, ValueError):
            fecha = None
        registrar({
            "evento": "mensaje",
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
            "raw": crudo.decode("ascii", "backslashreplace"),
            "headers": [[k, v] for k, v in msg.items()],
            "subject": asunto_dec,
            "charset": msg.get_content_charset(),
            "body": payload.decode(msg.get_content_charset() or "ascii"),
            "fecha": fecha,
        })
        return "250 OK aceptado"


class Servidor(SMTP):

    async def smtp_RCPT(self, arg):
        registrar({"evento": "rcpt", "arg": arg})
        if arg and re.search(r"<\s|\s>", arg):
            await self.push("501 5.1.3 direccion con blancos")
            return
        await super().smtp_RCPT(arg)

    async def smtp_DATA(self, arg):
        registrar({"evento": "data"})
        await super().smtp_DATA(arg)

    async def smtp_QUIT(self, arg):
        if args.fail_quit:
            self.transport.close()
            return
        await super().smtp_QUIT(arg)


async def principal():
    ctx = None if args.plain else tls_ca.contexto_servidor(args.dir)
    implicito = None if args.starttls else ctx
    loop = asyncio.get_running_loop()
    server = await loop.create_server(
        lambda: Servidor(Manejador(), hostname="fake.test", authenticator=autenticar,
                         auth_require_tls=args.starttls, auth_required=not args.no_auth,
                         data_size_limit=args.size_limit, tls_context=ctx if args.starttls else None,
                         require_starttls=args.starttls),
        host=args.host, port=args.port, ssl=implicito)
    print(server.sockets[0].getsockname()[1], flush=True)
    await server.serve_forever()


asyncio.run(principal())
