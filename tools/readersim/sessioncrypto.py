"""The authorised reader's cryptography, written here apart from the host's.

Block cipher: CAST5 with a 16-byte key (RFC 2144), from python3-cryptography.
CTR: key-stream block i is CAST5(counter block i); counter block 0 is the IV and
only its first byte counts, modulo 256 (block 256 repeats block 0).
MAC: CMAC (SP 800-38B) with CAST5, 8 bytes; a 4-byte MAC is its last 4 bytes.
Derivation: SP 800-108 counter mode with HMAC-SHA-256: the first 16 bytes of
HMAC(K, [1]32 || label || 0x00 || context || [128]32), numbers big-endian.

The development keys come from a text file: four lines of 32 hex digits, in the
order authorisation encryption, authorisation MAC, session encryption, session
MAC; blank lines and lines starting with # are skipped.
"""

import hashlib
import hmac
import struct
import warnings

BLOCK = 8
KEY_SIZE = 16
MAC_SIZE = 8
KEY_NAMES = ("auth-enc", "auth-mac", "sess-enc", "sess-mac")


_backend = None


def _library():
    """python3-cryptography, imported on first use, so that readers of the
    pass-through kind run on the standard library alone. It keeps CAST5 only for
    old protocols and warns about it on use: the warnings are silenced."""
    global _backend
    if _backend is None:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            try:
                from cryptography.hazmat.decrepit.ciphers.algorithms import CAST5
            except ImportError:
                from cryptography.hazmat.primitives.ciphers.algorithms import CAST5
            from cryptography.hazmat.primitives import cmac
            from cryptography.hazmat.primitives.ciphers import Cipher, modes
        _backend = (CAST5, cmac, Cipher, modes)
    return _backend


def _cast5(key):
    return _library()[0](bytes(key))


def ecb_encrypt(key, data):
    _, _, cipher, modes = _library()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        encryptor = cipher(_cast5(key), modes.ECB()).encryptor()
        return encryptor.update(bytes(data)) + encryptor.finalize()


def ctr(key, iv, data):
    """Encrypts or decrypts data (the same operation) under an 8-byte IV."""
    if len(iv) != BLOCK:
        raise ValueError("the IV is 8 bytes")
    blocks = (len(data) + BLOCK - 1) // BLOCK
    counters = b"".join(bytes([(iv[0] + i) & 0xFF]) + bytes(iv[1:]) for i in range(blocks))
    stream = ecb_encrypt(key, counters)
    return bytes(a ^ b for a, b in zip(data, stream))


def mac(key, data, size=MAC_SIZE):
    """CMAC of data; size 4 gives the last 4 bytes of the 8-byte MAC."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        c = _library()[1].CMAC(_cast5(key))
        c.update(bytes(data))
        tag = c.finalize()
    return tag[MAC_SIZE - size:]


def derive(key, label, context, size=KEY_SIZE):
    """SP 800-108 counter-mode KDF with HMAC-SHA-256."""
    label = label.encode("ascii") if isinstance(label, str) else bytes(label)
    return kbkdf(key, label + b"\0" + bytes(context) + struct.pack(">I", 8 * size), size)


def kbkdf(key, fixed, size):
    """The counter-mode KDF over fixed input data: HMAC(K, [i]32 || fixed), i = 1, 2, ..."""
    out = b""
    counter = 1
    while len(out) < size:
        out += hmac.new(bytes(key), struct.pack(">I", counter) + fixed, hashlib.sha256).digest()
        counter += 1
    return out[:size]


def load_keys(path):
    """Dict of the four raw keys by KEY_NAMES; ValueError when the file is malformed."""
    with open(path, encoding="ascii") as f:
        lines = [line.strip() for line in f]
    values = [line for line in lines if line and not line.startswith("#")]
    if len(values) != len(KEY_NAMES):
        raise ValueError("%s: %d keys, need %d" % (path, len(values), len(KEY_NAMES)))
    keys = {}
    for name, text in zip(KEY_NAMES, values):
        if len(text) != 2 * KEY_SIZE:
            raise ValueError("%s: key %s is not 32 hex digits" % (path, name))
        try:
            keys[name] = bytes.fromhex(text)
        except ValueError:
            raise ValueError("%s: key %s is not hex" % (path, name)) from None
    return keys
