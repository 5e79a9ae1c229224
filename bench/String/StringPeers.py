"""The peers of the String plug-in's benchmark, run inside the benchmark's
own process by an embedded interpreter: OPERATIONS maps an operation to the
call it stands for, and run() times a number of calls of one, each result
dropped as a caller drops it."""

import binascii
import html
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


def output(operation, data):
    return OPERATIONS[operation](data)


def run(operation, data, calls):
    call = OPERATIONS[operation]
    start = time.perf_counter()
    for _ in range(calls):
        call(data)
    return time.perf_counter() - start
