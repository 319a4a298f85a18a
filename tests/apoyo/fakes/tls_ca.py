"""A throw-away certificate authority and a server certificate for 127.0.0.1 and localhost."""
import datetime
import ipaddress
import os

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import NameOID


def _nombre(texto):
    return x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, texto)])


def crear(carpeta):
    """Writes ca.pem, server.pem and server.key into `carpeta` (once) and returns their paths."""
    ca_pem = os.path.join(carpeta, "ca.pem")
    cert_pem = os.path.join(carpeta, "server.pem")
    key_pem = os.path.join(carpeta, "server.key")
    if os.path.exists(key_pem):
        return ca_pem, cert_pem, key_pem
    ahora = datetime.datetime.utcnow() - datetime.timedelta(minutes=5)
    fin = ahora + datetime.timedelta(days=2)

    ca_key = ec.generate_private_key(ec.SECP256R1())
    ca_cert = (x509.CertificateBuilder().subject_name(_nombre("sanabase test CA")).issuer_name(
        _nombre("sanabase test CA")).public_key(ca_key.public_key()).serial_number(
            x509.random_serial_number()).not_valid_before(ahora).not_valid_after(fin).add_extension(
                x509.BasicConstraints(ca=True, path_length=None), critical=True).add_extension(
                    x509.KeyUsage(digital_signature=True, content_commitment=False, key_encipherment=False,
                                  data_encipherment=False, key_agreement=False, key_cert_sign=True,
                                  crl_sign=True, encipher_only=False, decipher_only=False),
                    critical=True).add_extension(x509.SubjectKeyIdentifier.from_public_key(ca_key.public_key()),
                                                 critical=False).sign(ca_key, hashes.SHA256()))

    key = ec.generate_private_key(ec.SECP256R1())
    cert = (x509.CertificateBuilder().subject_name(_nombre("localhost")).issuer_name(
        ca_cert.subject).public_key(key.public_key()).serial_number(x509.random_serial_number()).not_valid_before(
            ahora).not_valid_after(fin).add_extension(
                x509.SubjectAlternativeName([x509.DNSName("localhost"),
                                             x509.IPAddress(ipaddress.ip_address("127.0.0.1"))]),
                critical=False).add_extension(x509.BasicConstraints(ca=False, path_length=None),
                                              critical=True).add_extension(
                                                  x509.ExtendedKeyUsage([x509.oid.ExtendedKeyUsageOID.SERVER_AUTH]),
                                                  critical=False).add_extension(
                                                      x509.AuthorityKeyIdentifier.from_issuer_public_key(
                                                          ca_key.public_key()),
                                                      critical=False).sign(ca_key, hashes.SHA256()))

    with open(ca_pem, "wb") as f:
        f.write(ca_cert.public_bytes(serialization.Encoding.PEM))
    with open(cert_pem, "wb") as f:
        f.write(cert.public_bytes(serialization.Encoding.PEM))
    with open(key_pem + ".tmp", "wb") as f:
        f.write(
            key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                              serialization.NoEncryption()))
    os.replace(key_pem + ".tmp", key_pem)
    return ca_pem, cert_pem, key_pem


def contexto_servidor(carpeta):
    import ssl
    _, cert_pem, key_pem = crear(carpeta)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert_pem, key_pem)
    return ctx
