#!/usr/bin/env python3
"""A reference computation of the board command cipher, written apart from the C++ code.

XTEA with 32 cycles over 64-bit blocks; the board reads the key's bytes and each block's bytes as
little-endian 32-bit words and writes the enciphered words back little-endian. Run it to print
the known answers that xtea_crypto_test.cpp holds; the first line is the cipher's published
big-endian vector, which checks the round function itself.
"""
import struct

MASK = 0xFFFFFFFF
DELTA = 0x9E3779B9


def encipher_words(y, z, k):
    total = 0
    for _ in range(32):
        y = (y + ((((z << 4) ^ (z >> 5)) + z) ^ (total + k[total & 3]))) & MASK
        total = (total + DELTA) & MASK
        z = (z + ((((y << 4) ^ (y >> 5)) + y) ^ (total + k[(total >> 11) & 3]))) & MASK
    return y, z


def board_cipher(text, key_text):
    key = key_text.encode("latin-1")
    if len(key) > 16:
        raise ValueError("key longer than 16 bytes")
    k = struct.unpack("<4I", key.ljust(16, b"\0"))
    data = text.encode("ascii")
    if len(data) % 8:
        data += b"\0" * (8 - len(data) % 8)
    out = b""
    for i in range(0, len(data), 8):
        y, z = struct.unpack("<2I", data[i:i + 8])
        out += struct.pack("<2I", *encipher_words(y, z, k))
    return out.hex().upper()


def standard_vector():
    k = struct.unpack(">4I", bytes(range(16)))
    y, z = struct.unpack(">2I", b"ABCDEFGH")
    return struct.pack(">2I", *encipher_words(y, z, k)).hex().upper()


if __name__ == "__main__":
    print("standard", standard_vector())
    for key, text in [("QWERTYUIOPASDFGH", "ABCDEFGH"), ("QWERTYUIOPASDFGH", "A"), ("K", "ABCDEFGH"),
                      ("QWERTYUIOPASDFGH", "ABCDEFGHABCDEFGH"), ("QWERTYUIOPASDFGH", "0123456789abcdefX"),
                      ("QWERTYUIOPASDFGH", "r=1234567&random=123&direction=entry&wiegand=0x1A0200C8")]:
        print(repr(key), repr(text), board_cipher(text, key))
