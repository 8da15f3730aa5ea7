#!/usr/bin/env python3
"""Generate the benchmark inputs (deterministic, seeded). Usage: gen_bencode_inputs.py OUTDIR

The build makes them into bench/inputs with `cmake --build build --target bench_inputs`.

Files produced:
  strings10M.ben  bencode dict just under the 10 MiB read limit: 20 keys, each a random-binary
                  string of 512 KiB less 24 bytes
  struct10M.ben   ~10 MiB bencode dict: 200,000 keys, each a small nested dict of ints,
                  short strings and a short list (structure-heavy; 2.2M values, 2.6M with end markers)
  struct5M.ben    same shape, 100,000 keys (~5 MB; 1.1M values, 1.3M with end markers)
  mixed10M.ben    ~10 MiB bencode dict mixing both shapes (a realistic report-like file):
                  20 blobs of 64-512 KiB, 30k small event dicts, 64-deep nested dicts
  random16M.bin   16 MiB random binary (base64 / SHA-1 / POST input)
  post16M5.bin    16 MiB + 5 bytes random binary (POST body of the maximal size)
  empty.bin       0 bytes (handshake-only POST)
The encoder here is a tiny reference one (keys sorted as bytes, canonical form), so every
decoder measured gets the same canonical input and re-encoding can be checked byte for byte.
Every .ben file stays within the module's 10 MiB read limit (10485760 bytes).
"""
import os
import random
import sys

if len(sys.argv) != 2:
    sys.exit(__doc__)
OUT = sys.argv[1]
KiB = 1024
MiB = 1024 * KiB


def benc(obj, out):
    if isinstance(obj, int):
        out.append(b"i%de" % obj)
    elif isinstance(obj, (bytes, bytearray)):
        out.append(b"%d:" % len(obj))
        out.append(bytes(obj))
    elif isinstance(obj, str):
        benc(obj.encode(), out)
    elif isinstance(obj, list):
        out.append(b"l")
        for x in obj:
            benc(x, out)
        out.append(b"e")
    elif isinstance(obj, dict):
        out.append(b"d")
        items = sorted(((k.encode() if isinstance(k, str) else k), v) for k, v in obj.items())
        for k, v in items:
            benc(k, out)
            benc(v, out)
        out.append(b"e")
    else:
        raise TypeError(type(obj))


def bencode(obj):
    out = []
    benc(obj, out)
    return b"".join(out)


def write(name, data):
    path = os.path.join(OUT, name)
    with open(path, "wb") as f:
        f.write(data)
    print(f"{name:16s} {len(data):>10d} bytes")


def main():
    os.makedirs(OUT, exist_ok=True)
    rng = random.Random(20240601)

    # (i) string-heavy: 20 random binary strings, the whole file just under 10 MiB
    d = {}
    for i in range(20):
        d[f"blob_{i:02d}"] = rng.randbytes(512 * KiB - 24)
    write("strings10M.ben", bencode(d))

    # (ii) structure-heavy: 200k keys, nested dicts of ints and short strings (2.6M tokens).
    #      struct5M is the same shape with 100k keys (~1.3M tokens), small enough for decoders
    #      with a 2,000,000-token default limit.
    alphabet = b"abcdefghijklmnopqrstuvwxyz0123456789_-."
    def short(n):
        return bytes(rng.choice(alphabet) for _ in range(n))
    def struct(nkeys):
        d = {}
        for i in range(nkeys):
            d[b"k%07d" % i] = {
                b"id": rng.randrange(0, 1 << 16),
                b"t": rng.randrange(-(1 << 16), 1 << 16),
                b"n": short(rng.randrange(2, 7)),
                b"l": [rng.randrange(0, 1000) for _ in range(rng.randrange(0, 3))],
            }
        return d
    write("struct10M.ben", bencode(struct(200_000)))
    write("struct5M.ben", bencode(struct(100_000)))

    # (iii) mixed, report-like: some big blobs, many small records, deep-ish nesting
    d = {
        b"meta": {b"version": 3, b"host": b"h" * 32, b"tags": [short(8) for _ in range(64)]},
        b"blobs": {b"b%02d" % i: rng.randbytes(rng.randrange(64 * KiB, 512 * KiB + 1)) for i in range(20)},
        b"events": [
            {b"ts": rng.randrange(0, 1 << 50), b"lvl": rng.randrange(0, 6), b"msg": short(rng.randrange(10, 80)),
             b"kv": {short(3): rng.randrange(0, 1 << 20) for _ in range(3)}}
            for _ in range(30_000)
        ],
        b"nested": None,
    }
    deep = {b"leaf": 1}
    for i in range(64):
        deep = {b"lvl%03d" % i: deep, b"x": i}
    d[b"nested"] = deep
    data = bencode(d)
    write("mixed10M.ben", data)

    # (iv) binary inputs
    write("random16M.bin", rng.randbytes(16 * MiB))
    write("post16M5.bin", rng.randbytes(16 * MiB + 5))
    write("empty.bin", b"")


if __name__ == "__main__":
    main()
