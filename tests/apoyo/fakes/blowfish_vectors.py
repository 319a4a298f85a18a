"""Encrypts test passwords the way the ERP stores them: Base64(IV + Blowfish-CBC(password + PKCS#5)).

Reads JSON lines from stdin, {"key": ..., "password": ...} or {"key": ..., "clear_hex": ...} (clear
bytes encrypted as given, no fill added, for odd fills), and prints one Base64 text per line.
"""
import base64
import json
import os
import sys
import warnings

warnings.filterwarnings("ignore")
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes  # noqa: E402


def cifrar(clave, claro):
    iv = os.urandom(8)
    enc = Cipher(algorithms.Blowfish(clave), modes.CBC(iv)).encryptor()
    return base64.b64encode(iv + enc.update(claro) + enc.finalize()).decode("ascii")


for linea in sys.stdin:
    pedido = json.loads(linea)
    clave = pedido["key"].encode("ascii")
    if "clear_hex" in pedido:
        claro = bytes.fromhex(pedido["clear_hex"])
    else:
        claro = pedido["password"].encode("utf-8")
        n = 8 - len(claro) % 8
        claro += bytes([n]) * n
    print(cifrar(clave, claro))
