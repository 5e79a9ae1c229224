#!/usr/bin/env python3
"""The peers of the String plug-in's benchmark, timed the way the benchmark
times the plug-in: the best of several rounds, each round as many calls as
fill a few hundredths of a second.

    StringPeers.py OPERATION INPUT OUTPUT

reads INPUT, writes what one call of OPERATION makes of it to OUTPUT, and
prints the best time of one call in seconds.
"""

import binascii
import html
import sys
import time
import urllib.parse


def xor_with_mask(data):
    # The data XOR a 16-byte mask repeated over it, as whole-number arithmetic.
    mask = bytes(range(0x41, 0x51))
    repeated = (mask * (len(data) // len(mask) + 1))[: len(data)]
    value = int.from_bytes(data, "little") ^ int.from_bytes(repeated, "little")
    return value.to_bytes(len(data), "little")


OPERATIONS = {
    "hex-encode": binascii.hexlify,  # lower-case digits; compared without regard to case
    "hex-decode": binascii.unhexlify,
    "count": lambda b: str(b.count(b"an")).encode(),
    "xor": xor_with_mask,
    "html-encode": lambda b: html.escape(b.decode("utf-8")).encode("ascii"),
    "html-decode": lambda b: html.unescape(b.decode("ascii")).encode("utf-8"),
    "url-encode": lambda b: urllib.parse.quote_from_bytes(b, safe="!*@+").encode("ascii"),
    "url-decode": urllib.parse.unquote_to_bytes,
    "qp-encode": binascii.b2a_qp,
    "qp-decode": binascii.a2b_qp,
}


def best_time(call, data):
    start = time.perf_counter()
    call(data)
    once = max(time.perf_counter() - start, 1e-9)
    calls = max(1, int(0.05 / once))
    rounds = max(3, min(20, int(0.5 / (once * calls))))
    best = float("inf")
    for _ in range(rounds):
        start = time.perf_counter()
        for _ in range(calls):
            call(data)
        best = min(best, (time.perf_counter() - start) / calls)
    return best


def main():
    operation, input_path, output_path = sys.argv[1:4]
    call = OPERATIONS[operation]
    with open(input_path, "rb") as f:
        data = f.read()
    with open(output_path, "wb") as f:
        f.write(call(data))
    print(f"{best_time(call, data):.9f}")


if __name__ == "__main__":
    main()
