#!/usr/bin/env python3
"""Makes the built-in client identity: a self-signed client certificate and
its key in a PKCS#12 file protected by the passphrase of settings key
"CertificateIdentityPassphrase", stored as the parameter encoding of the
PKCS#12 bytes' hexadecimal text (ClientIdentity.txt beside this script).

Run from anywhere: python3 resources/identity/make_identity.py
The passphrase reaches openssl through a 0600 file, never the command line.
"""
import base64
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
KEYS = os.path.join(HERE, "..", "tables", "keys.tsv")


def setting(name):
    with open(KEYS, encoding="utf-8") as f:
        for line in f:
            cols = line.rstrip("\n").split("\t")
            if len(cols) == 4 and cols[0] == name:
                return cols[1]
    sys.exit(f"keys.tsv has no {name}")


def permute(text, order):
    out = list(text)
    for g in range(0, len(text) // 4 * 4, 4):
        for i in range(4):
            out[g + i] = text[g + order[i]]
    return "".join(out)


def encode(text, pad, order):
    # Must match urlEncode::encodePerRequirement (ASCII input only here).
    n = len(text)
    k = 4 - n % 4
    header = "%d%010d%s" % (k, n, permute(text + pad * k, order))
    first = base64.b64encode(header.encode("ascii")).decode("ascii")
    return base64.b64encode(permute(first, order).encode("ascii")).decode("ascii")


def main():
    passphrase = setting("CertificateIdentityPassphrase")
    pad = setting("ParamEncodingPadCharacter")
    order = [int(c) for c in setting("ParamEncodingGroupOrder")]
    with tempfile.TemporaryDirectory() as tmp:
        os.chmod(tmp, 0o700)
        pass_file = os.path.join(tmp, "pass")
        fd = os.open(pass_file, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
        os.write(fd, passphrase.encode("utf-8") + b"\n")
        os.close(fd)
        key, cert, p12 = (os.path.join(tmp, n) for n in ("key.pem", "cert.pem", "id.p12"))
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-sha256",
                        "-days", "3650", "-subj", "/O=Solvane/CN=Solvane Client Identity",
                        "-addext", "extendedKeyUsage=clientAuth",
                        "-keyout", key, "-out", cert], check=True, capture_output=True)
        subprocess.run(["openssl", "pkcs12", "-export", "-inkey", key, "-in", cert,
                        "-name", "Solvane Client Identity",
                        "-keypbe", "AES-256-CBC", "-certpbe", "AES-256-CBC",
                        "-macalg", "SHA256", "-iter", "2048",
                        "-passout", "file:" + pass_file, "-out", p12], check=True, capture_output=True)
        with open(p12, "rb") as f:
            data = f.read()
    stored = encode(data.hex(), pad, order)
    with open(os.path.join(HERE, "ClientIdentity.txt"), "w", encoding="ascii") as f:
        f.write(stored + "\n")
    print(f"{len(data)} PKCS#12 bytes, stored form {len(stored)} characters")


if __name__ == "__main__":
    main()
