#!/usr/bin/env python3
"""Writes the exports of other authenticators for a table of tokens, independently of the
importer under test: its own Base32, protocol buffer, JSON and cipher code, on the Python
standard library and python3-cryptography. Also reads an encrypted Aegis vault back and decodes
transfer codes, so that exports are checked by a second implementation.

    fixture_writer.py write TABLE.json OUTDIR PASSWORD_FILE
    fixture_writer.py read-aegis VAULT PASSWORD_FILE      (prints the decrypted db JSON)
    fixture_writer.py read-migration URIS_FILE            (prints the decoded entries as JSON)

TABLE.json: {"tokens": [...], "refused": [...]}; each row has kind, issuer, account, secret (hex),
algorithm, digits, period, counter. Refused rows are written after the tokens, in the formats
that can hold them.
"""
import base64
import json
import os
import struct
import sys
import urllib.parse
import uuid

from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.pbkdf2 import PBKDF2HMAC
from cryptography.hazmat.primitives.kdf.scrypt import Scrypt


def b32(secret):
    return base64.b32encode(secret).decode().rstrip("=")


def password_of(path):
    with open(path, "rb") as f:
        return f.read().split(b"\n")[0]


def write(path, data):
    mode = "wb" if isinstance(data, bytes) else "w"
    with open(path, mode, **({} if mode == "wb" else {"encoding": "utf-8"})) as f:
        f.write(data)


# --- Aegis ------------------------------------------------------------------------------------

def aegis_entry(row):
    info = {"secret": b32(bytes.fromhex(row["secret"])), "algo": row["algorithm"], "digits": row["digits"]}
    if row["kind"] == "hotp":
        info["counter"] = row["counter"]
    else:
        info["period"] = row["period"]
    if row["kind"] in ("yandex", "motp"):
        info["pin"] = "1234"
    return {"type": row["kind"], "uuid": str(uuid.uuid4()), "name": row["account"], "issuer": row["issuer"],
            "note": "", "favorite": False, "icon": None, "groups": [], "info": info,
            "some_later_field": {"ignored": True}}


def aegis_db(rows):
    return {"version": 3, "entries": [aegis_entry(r) for r in rows], "groups": []}


def aegis_plain(rows):
    return json.dumps({"version": 1, "header": {"slots": None, "params": None}, "db": aegis_db(rows)},
                      ensure_ascii=False, indent=4)


def aegis_encrypted(rows, password):
    master = os.urandom(32)
    salt = os.urandom(32)
    n, r, p = 2 ** 14, 8, 1  # not the usual 2^15: the reader must take the slot's own parameters
    slot_key = Scrypt(salt=salt, length=32, n=n, r=r, p=p).derive(password)
    key_nonce = os.urandom(12)
    sealed_key = AESGCM(slot_key).encrypt(key_nonce, master, None)
    db_nonce = os.urandom(12)
    sealed_db = AESGCM(master).encrypt(db_nonce, json.dumps(aegis_db(rows)).encode(), None)
    # A biometric slot first, which the reader must pass over.
    other = {"type": 2, "uuid": str(uuid.uuid4()), "key": os.urandom(32).hex(),
             "key_params": {"nonce": os.urandom(12).hex(), "tag": os.urandom(16).hex()}}
    slot = {"type": 1, "uuid": str(uuid.uuid4()), "key": sealed_key[:-16].hex(),
            "key_params": {"nonce": key_nonce.hex(), "tag": sealed_key[-16:].hex()},
            "n": n, "r": r, "p": p, "salt": salt.hex(), "repaired": True, "is_backup": False}
    return json.dumps({"version": 1,
                       "header": {"slots": [other, slot],
                                  "params": {"nonce": db_nonce.hex(), "tag": sealed_db[-16:].hex()}},
                       "db": base64.b64encode(sealed_db[:-16]).decode()}, indent=4)


def read_aegis(path, password):
    with open(path, encoding="utf-8") as f:
        vault = json.load(f)
    assert vault["version"] == 1
    for slot in vault["header"]["slots"]:
        if slot["type"] != 1:
            continue
        key = Scrypt(salt=bytes.fromhex(slot["salt"]), length=32, n=slot["n"], r=slot["r"],
                     p=slot["p"]).derive(password)
        master = AESGCM(key).decrypt(bytes.fromhex(slot["key_params"]["nonce"]),
                                     bytes.fromhex(slot["key"]) + bytes.fromhex(slot["key_params"]["tag"]), None)
        params = vault["header"]["params"]
        db = AESGCM(master).decrypt(bytes.fromhex(params["nonce"]),
                                    base64.b64decode(vault["db"]) + bytes.fromhex(params["tag"]), None)
        return json.loads(db)
    raise SystemExit("no password slot")


# --- 2FAS -------------------------------------------------------------------------------------

def twofas_services(rows):
    services = []
    for i, row in enumerate(rows):
        services.append({
            "name": row["issuer"], "secret": b32(bytes.fromhex(row["secret"])), "updatedAt": 1700000000000 + i,
            "otp": {"label": row["issuer"] + ":" + row["account"], "account": row["account"], "issuer": row["issuer"],
                    "digits": row["digits"], "period": row["period"], "algorithm": row["algorithm"],
                    "counter": row["counter"], "tokenType": row["kind"].upper(), "source": "Link"},
            "order": {"position": i}, "icon": {"selected": "Label", "label": {"text": "XX", "backgroundColor": "Red"}},
        })
    return services


def twofas_plain(rows):
    return json.dumps({"services": twofas_services(rows), "groups": [], "updatedAt": 1700000000000,
                       "schemaVersion": 4, "appVersionCode": 5000000, "appVersionName": "5.0.0",
                       "appOrigin": "android"}, ensure_ascii=False)


def twofas_seal(plain, password):
    salt, iv = os.urandom(256), os.urandom(12)
    key = PBKDF2HMAC(algorithm=hashes.SHA256(), length=32, salt=salt, iterations=10000).derive(password)
    sealed = AESGCM(key).encrypt(iv, plain, None)
    return ":".join(base64.b64encode(x).decode() for x in (sealed, salt, iv))


def twofas_encrypted(rows, password):
    return json.dumps({"services": [], "groups": [], "updatedAt": 1700000000000, "schemaVersion": 4,
                       "appVersionCode": 5000000, "appVersionName": "5.0.0", "appOrigin": "android",
                       "servicesEncrypted": twofas_seal(json.dumps(twofas_services(rows)).encode(), password),
                       "reference": twofas_seal(b"tRViSsLKzd86Hprh4ceC2OP7xazn4rrt4xhfEUbOjxLX8Rc3mkISXE0lWbmnWfggogbBJhtYgpK6fMl1D6mtsy92R3HkdGfwuXbzLebqVFJsR7IZ2w58t938iymwG4824igYy1wi6n2WDpO1Q1P69zwJGs2F5a1qP4MyIiDSD7NCV2OvidXQCBnDlGfmz0f1BQySRkkt4ryiJeCjD2o4QsveJ9uDBUn8ELyOrESv5R5DMDkD4iAF8TXEGxhwQLCz" , password)})


# --- andOTP -----------------------------------------------------------------------------------

def andotp_json(rows):
    entries = []
    for row in rows:
        entry = {"secret": b32(bytes.fromhex(row["secret"])), "issuer": row["issuer"], "label": row["account"],
                 "digits": row["digits"], "type": row["kind"].upper(), "algorithm": row["algorithm"],
                 "thumbnail": "Default", "last_used": 1700000000000, "used_frequency": 0, "tags": ["work"]}
        if row["kind"] == "hotp":
            entry["counter"] = row["counter"]
        else:
            entry["period"] = row["period"]
        entries.append(entry)
    return json.dumps(entries, ensure_ascii=False)


def andotp_encrypted(rows, password):
    iterations, salt, nonce = 140000, os.urandom(12), os.urandom(12)
    key = PBKDF2HMAC(algorithm=hashes.SHA1(), length=32, salt=salt, iterations=iterations).derive(password)
    return struct.pack(">I", iterations) + salt + nonce + AESGCM(key).encrypt(nonce, andotp_json(rows).encode(), None)


# --- FreeOTP+ ---------------------------------------------------------------------------------

def freeotp_plus(rows):
    tokens = []
    for row in rows:
        secret = [b - 256 if b > 127 else b for b in bytes.fromhex(row["secret"])]  # Java's signed bytes
        tokens.append({"algo": row["algorithm"], "counter": row["counter"], "digits": row["digits"],
                       "issuerExt": row["issuer"], "issuerInt": row["issuer"], "label": row["account"],
                       "period": row["period"], "secret": secret, "type": row["kind"].upper()})
    return json.dumps({"tokenOrder": [t["issuerExt"] + ":" + t["label"] for t in tokens], "tokens": tokens},
                      ensure_ascii=False)


# --- transfer codes ---------------------------------------------------------------------------

def varint(value):
    out = bytearray()
    while True:
        byte = value & 0x7F
        value >>= 7
        out.append(byte | (0x80 if value else 0))
        if not value:
            return bytes(out)


def field(number, wire, payload):
    key = varint(number << 3 | wire)
    return key + (varint(payload) if wire == 0 else varint(len(payload)) + payload)


ALGORITHMS = {"SHA1": 1, "SHA256": 2, "SHA512": 3, "MD5": 4}


def otp_parameters(row):
    name = (row["issuer"] + ":" if row["issuer"] else "") + row["account"]
    body = field(1, 2, bytes.fromhex(row["secret"])) + field(2, 2, name.encode()) + field(3, 2, row["issuer"].encode())
    body += field(4, 0, row.get("algorithm_code", ALGORITHMS.get(row["algorithm"], 0)))
    body += field(5, 0, row.get("digits_code", {6: 1, 8: 2}.get(row["digits"], 0)))
    body += field(6, 0, row.get("type_code", {"hotp": 1, "totp": 2}.get(row["kind"], 0)))
    body += field(7, 0, row["counter"])
    body += field(15, 2, b"a field of a later version")  # unknown: skipped
    return body


def migration_uris(rows, batch):
    chunks = [rows[i:i + batch] for i in range(0, len(rows), batch)]
    uris = []
    for index, chunk in enumerate(chunks):
        payload = b"".join(field(1, 2, otp_parameters(r)) for r in chunk)
        payload += field(2, 0, 1) + field(3, 0, len(chunks)) + field(4, 0, index) + field(5, 0, 123456789)
        data = base64.b64encode(payload).decode()
        uris.append("otpauth-migration://offline?data=" + urllib.parse.quote(data, safe=""))
    return uris


def expressible_in_migration(row):
    return row["digits"] in (6, 8) and (row["kind"] == "hotp" or row["period"] == 30)


def read_varint(data, pos):
    shift = value = 0
    while True:
        byte = data[pos]
        pos += 1
        value |= (byte & 0x7F) << shift
        shift += 7
        if not byte & 0x80:
            return value, pos


def read_message(data):
    pos, fields = 0, []
    while pos < len(data):
        key, pos = read_varint(data, pos)
        number, wire = key >> 3, key & 7
        if wire == 0:
            value, pos = read_varint(data, pos)
        elif wire == 2:
            length, pos = read_varint(data, pos)
            value, pos = data[pos:pos + length], pos + length
        else:
            raise SystemExit("unexpected wire type %d" % wire)
        fields.append((number, value))
    return fields


def read_migration(path):
    entries, batches = [], []
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if not line:
                continue
            query = urllib.parse.urlparse(line).query
            data = urllib.parse.parse_qs(query)["data"][0]
            payload = read_message(base64.b64decode(data + "=" * (-len(data) % 4)))
            batch = {}
            for number, value in payload:
                if number == 1:
                    p = dict(read_message(value))
                    entries.append({"secret": p.get(1, b"").hex(), "name": p.get(2, b"").decode(),
                                    "issuer": p.get(3, b"").decode(), "algorithm": p.get(4, 0),
                                    "digits": p.get(5, 0), "type": p.get(6, 0), "counter": p.get(7, 0)})
                else:
                    batch[number] = value
            batches.append({"version": batch.get(2), "size": batch.get(3), "index": batch.get(4), "id": batch.get(5)})
    return {"entries": entries, "batches": batches}


def otpauth_uri(row):
    label = (urllib.parse.quote(row["issuer"], safe="") + ":" if row["issuer"] else "") + \
        urllib.parse.quote(row["account"], safe="")
    query = {"secret": b32(bytes.fromhex(row["secret"])), "algorithm": row["algorithm"], "digits": row["digits"]}
    if row["issuer"]:
        query["issuer"] = row["issuer"]
    if row["kind"] == "hotp":
        query["counter"] = row["counter"]
    else:
        query["period"] = row["period"]
    return "otpauth://%s/%s?%s" % (row["kind"], label, urllib.parse.urlencode(query, quote_via=urllib.parse.quote))


def main():
    command = sys.argv[1]
    if command == "read-aegis":
        print(json.dumps(read_aegis(sys.argv[2], password_of(sys.argv[3])), ensure_ascii=False))
        return
    if command == "read-migration":
        print(json.dumps(read_migration(sys.argv[2]), ensure_ascii=False))
        return
    assert command == "write"
    with open(sys.argv[2], encoding="utf-8") as f:
        table = json.load(f)
    out, password = sys.argv[3], password_of(sys.argv[4])
    tokens, refused = table["tokens"], table.get("refused", [])
    by_format = lambda fmt: tokens + [r for r in refused if fmt in r["formats"]]
    write(os.path.join(out, "aegis-plain.json"), aegis_plain(by_format("aegis")))
    write(os.path.join(out, "aegis-encrypted.json"), aegis_encrypted(by_format("aegis"), password))
    write(os.path.join(out, "twofas-plain.2fas"), twofas_plain(by_format("2fas")))
    write(os.path.join(out, "twofas-encrypted.2fas"), twofas_encrypted(by_format("2fas"), password))
    write(os.path.join(out, "andotp-plain.json"), andotp_json(by_format("andotp")))
    write(os.path.join(out, "andotp-encrypted.json.aes"), andotp_encrypted(by_format("andotp"), password))
    write(os.path.join(out, "freeotpplus.json"), freeotp_plus(by_format("freeotpplus")))
    migration = [t for t in tokens if expressible_in_migration(t)] + [r for r in refused if "migration" in r["formats"]]
    write(os.path.join(out, "migration.txt"), "\n".join(migration_uris(migration, 3)) + "\n")
    write(os.path.join(out, "uris.txt"), "\n".join(otpauth_uri(t) for t in tokens) + "\n")


if __name__ == "__main__":
    main()
