#!/usr/bin/env python3
"""Writes N QSL-manager entries as "call;manager;date" lines (LF) for the benchmark.

The output is deterministic for a given seed: realistic call signs with
prefixes and portable suffixes, call-sign-like managers, dates in several
styles (some empty), a few per cent duplicate call/manager pairs, about 1 %
self-managed entries and some single quotes.

    generate.py [-n N] [--seed S] [-o FILE]
"""

import argparse
import random
import sys

PREFIXES = [
    "DL", "DK", "DJ", "DF", "DO", "G", "M", "2E", "F", "ON", "PA", "OZ", "SM", "LA", "OH",
    "SP", "OK", "OM", "HA", "YO", "LZ", "UA", "UR", "I", "IK", "IZ", "EA", "CT", "HB9",
    "OE", "K", "W", "N", "AA", "KB", "WA", "VE", "VA", "JA", "JH", "JR", "BY", "BV", "HL",
    "VK", "ZL", "ZS", "PY", "LU", "CE", "XE", "4X", "A6", "9K", "EA8", "CU", "TF", "OX",
]
DX_PREFIXES = [
    "VP2V", "VP2E", "VP9", "KH6", "KH2", "KP4", "FG", "FM", "FY", "PJ2", "PJ4", "V2", "V3",
    "J3", "J6", "J7", "J8", "8P", "6Y", "C6A", "ZF", "HR", "TI", "YN", "HK0", "5B", "SV9",
    "3A", "9H", "ZB2", "EA6", "IS0", "TK", "OY", "JW", "3D2", "5W", "A3", "T8", "V6",
]
SUFFIXES = ["P", "M", "MM", "AM", "QRP", "A", "1", "2", "3", "4", "5", "6", "7", "8", "9"]
LETTERS = "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
MONTHS = ["JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"]
QUOTED = ["O'NEIL", "O'BRIEN", "D'ARCY", "L'ORANGE", "O'HARA", "D'AMICO"]


def base_call(rng: random.Random) -> str:
    prefix = rng.choice(PREFIXES)
    digit = "" if prefix[-1].isdigit() else str(rng.randint(0, 9))
    return prefix + digit + "".join(rng.choice(LETTERS) for _ in range(rng.randint(1, 3)))


def call_sign(rng: random.Random) -> str:
    r = rng.random()
    if r < 0.08:  # operating from abroad: DX prefix / home call
        return rng.choice(DX_PREFIXES) + "/" + base_call(rng)
    call = base_call(rng)
    if r < 0.18:  # portable and similar suffixes
        call += "/" + rng.choice(SUFFIXES)
    elif r < 0.22:
        call = call.lower() if rng.random() < 0.5 else call + " "
    return call


def manager(rng: random.Random) -> str:
    r = rng.random()
    if r < 0.004:
        return rng.choice(QUOTED)
    if r < 0.02:
        return "LOTW" if rng.random() < 0.5 else "BURO"
    if r < 0.04:
        return ""
    return base_call(rng)


def date_text(rng: random.Random) -> str:
    year = rng.randint(1995, 2024)
    month = rng.randint(1, 12)
    day = rng.randint(1, 28)
    style = rng.randrange(6)
    if style == 0:
        return ""
    if style == 1:
        return f"{day}.{month}.{year % 100:02d}"
    if style == 2:
        return f"{year:04d}-{month:02d}-{day:02d}"
    if style == 3:
        return f"{day:02d}/{month:02d}/{year:04d}"
    if style == 4:
        return f"{MONTHS[month - 1]}{year % 100:02d}"
    return f"{day:02d}.{month:02d}.{year % 100:02d}"


def generate(n: int, seed: int):
    rng = random.Random(seed)
    lines = []
    pairs = []
    for _ in range(n):
        r = rng.random()
        if r < 0.04 and pairs:  # duplicate call/manager pair, other date
            call, mgr = rng.choice(pairs)
        elif r < 0.05:  # self-managed
            call = call_sign(rng)
            mgr = call
        elif r < 0.052:  # a quote in the call sign
            call = rng.choice(QUOTED)
            mgr = manager(rng)
        else:
            call = call_sign(rng)
            mgr = manager(rng)
        if len(pairs) < 20000 or rng.random() < 0.05:
            pairs.append((call, mgr))
        lines.append(f"{call};{mgr};{date_text(rng)}\n")
    return lines


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("-n", type=int, default=100_000, help="number of entries")
    parser.add_argument("--seed", type=int, default=1, help="random seed")
    parser.add_argument("-o", "--output", help="output file (default: standard output)")
    args = parser.parse_args()
    lines = generate(args.n, args.seed)
    data = "".join(lines).encode("latin-1")
    if args.output:
        with open(args.output, "wb") as f:
            f.write(data)
    else:
        sys.stdout.buffer.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
