#!/usr/bin/env python3
"""Turns Project Wycheproof's signature verification vectors into lines a C++ test reads without
a JSON parser. One line per vector, fields separated by one space, hex strings with "." for
empty and "-" where a value has no form:

  file tcId result algorithm key1 key2 msg sig1 sig2

  ssh-ed25519, ssh-ed448   key1 = raw public key, sig1 = raw signature
  ecdsa-sha2-nistp*        key1 = uncompressed point (04 || x || y), sig1/sig2 = the contents of
                           the DER INTEGERs r and s (two's complement, as an SSH mpint carries
                           them); sig1 = "-" when the signature is no strict DER SEQUENCE of two
                           minimal INTEGERs (SSH has no form for it)
  rsa-sha2-256/512         key1 = e, key2 = n, sig1 = the raw signature

usage: wycheproof_to_text.py <vector folder> <output file>
"""
import json
import os
import sys

FILES = {
    "ed25519_test.json": "ssh-ed25519",
    "ed448_test.json": "ssh-ed448",
    "ecdsa_secp256r1_sha256_test.json": "ecdsa-sha2-nistp256",
    "ecdsa_secp384r1_sha384_test.json": "ecdsa-sha2-nistp384",
    "ecdsa_secp521r1_sha512_test.json": "ecdsa-sha2-nistp521",
    "rsa_signature_2048_sha256_test.json": "rsa-sha2-256",
    "rsa_signature_2048_sha512_test.json": "rsa-sha2-512",
}


def der_length(b, i):
    """(length, next index) of a DER length at b[i], None unless minimal."""
    if i >= len(b):
        return None
    first = b[i]
    if first < 0x80:
        return first, i + 1
    count = first & 0x7F
    if count == 0 or count > 2 or i + 1 + count > len(b) or b[i + 1] == 0:
        return None
    value = int.from_bytes(b[i + 1:i + 1 + count], "big")
    if value < 0x80:
        return None
    return value, i + 1 + count


def der_integer(b, i):
    """(contents, next index) of a minimal DER INTEGER at b[i], else None."""
    if i >= len(b) or b[i] != 0x02:
        return None
    got = der_length(b, i + 1)
    if not got:
        return None
    n, i = got
    if n == 0 or i + n > len(b):
        return None
    v = b[i:i + n]
    if n > 1 and ((v[0] == 0 and v[1] < 0x80) or (v[0] == 0xFF and v[1] >= 0x80)):
        return None
    return v, i + n


def der_signature(b):
    if len(b) < 2 or b[0] != 0x30:
        return None
    got = der_length(b, 1)
    if not got or got[1] + got[0] != len(b):
        return None
    r = der_integer(b, got[1])
    if not r:
        return None
    s = der_integer(b, r[1])
    if not s or s[1] != len(b):
        return None
    return r[0], s[0]


def h(v):
    return v if v else "."


def lines(folder, name, algorithm):
    with open(os.path.join(folder, name), encoding="utf-8") as f:
        doc = json.load(f)
    for group in doc["testGroups"]:
        key = group["publicKey"]
        for t in group["tests"]:
            key1 = key2 = sig2 = "."
            sig1 = t["sig"]
            if algorithm.startswith("ssh-ed"):
                key1 = key["pk"]
            elif algorithm.startswith("ecdsa"):
                key1 = key["uncompressed"]
                rs = der_signature(bytes.fromhex(t["sig"]))
                sig1, sig2 = (rs[0].hex(), rs[1].hex()) if rs else ("-", ".")
            else:
                key1, key2 = key["publicExponent"], key["modulus"]
            yield " ".join([name, str(t["tcId"]), t["result"], algorithm, h(key1), h(key2), h(t["msg"]), h(sig1),
                            h(sig2)])


def main():
    folder, output = sys.argv[1], sys.argv[2]
    out = []
    for name, algorithm in FILES.items():
        out.extend(lines(folder, name, algorithm))
    with open(output, "w", encoding="ascii") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
