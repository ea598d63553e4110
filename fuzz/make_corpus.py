#!/usr/bin/env python3
"""Writes the small seed corpora of the fuzz targets into fuzz/corpus/<target>/.

Every seed is built here or taken from fmres's own examples/, so the corpus can be rebuilt at any
time: python3 fuzz/make_corpus.py
"""
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLES = os.path.join(HERE, "..", "examples")


sys.path.insert(0, EXAMPLES)
from make_demo import vlq  # noqa: E402  (the demo's writer of variable-length quantities)


def ev(delta, *body):
    return vlq(delta) + bytes(body)


def track(data, length=None):
    return b"MTrk" + struct.pack(">I", len(data) if length is None else length) + data


def smf(division, tracks, count=None, header_length=6):
    head = struct.pack(">HHH", 1, len(tracks) if count is None else count, division)
    head += bytes(header_length - 6)
    return b"MThd" + struct.pack(">I", header_length) + head + b"".join(tracks)


EOT = ev(0, 0xFF, 0x2F, 0x00)
TEMPO = ev(0, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20)
TIMBRE = bytes(range(56))
CARD_TIMBRE = ev(0, 0xFF, 0x7F, *vlq(5 + 2 + 56), 0, 0, 0x3F, 0, 1, 0, 2, *TIMBRE)
CARD_MODE = ev(0, 0xFF, 0x7F, 6, 0, 0, 0x3F, 0, 2, 1)

MELODY = (TEMPO + CARD_TIMBRE + CARD_MODE + ev(0, 0x90, 60, 100) + ev(24, 0xE0, 0, 0x50)
          + ev(24, 60, 0) + ev(0, 0x91, 64, 90) + ev(0, 0xD1, 70) + ev(48, 0x81, 64, 0)
          + ev(0, 0xF0, 3, 1, 2, 0xF7) + ev(0, 0x99, 36, 120) + ev(10, 0xB0, 7, 90) + EOT)
BASS = ev(0, 0x92, 36, 110) + ev(36, 0x82, 36, 64) + ev(24, 0xFF, 0x2F, 0)
SONG = smf(96, [track(MELODY), track(BASS)])

MIDI_SEEDS = {
    "song": b"\x00" + SONG,
    "song_looping": b"\x01" + SONG,
    "one_track": b"\x00" + smf(480, [track(ev(0, 0x90, 72, 64) + ev(480, 0x80, 72, 0) + EOT)]),
    "running_status_first": b"\x00" + smf(96, [track(ev(0, 60, 100) + EOT)]),
    "tempo_zero": b"\x01" + smf(96, [track(ev(0, 0xFF, 0x51, 3, 0, 0, 0) + ev(10, 0x90, 50, 90) + EOT)]),
    "smpte": b"\x00" + smf(0xE728, [track(ev(0, 0x90, 50, 90) + ev(100, 0x80, 50, 0) + EOT)]),
    "huge_sysex": b"\x00" + smf(96, [track(ev(0, 0xF0, 0x8F, 0xFF, 0xFF, 0x7F, 1, 2))]),
    "long_chunk": b"\x00" + smf(96, [track(ev(0, 0x90, 50, 90), length=0x12345)]),
    "demo": b"\x00" + open(os.path.join(EXAMPLES, "demo.mid"), "rb").read(),
}


def op(kind, ah=0, bx=0, cx=0, dx=0):
    return struct.pack("<BBHHH", kind, ah, bx, cx, dx)


# Operation kinds: kind % 8 is 0-4 a call (AH % 18), 5 a wait of BX units, 6 a poke of the song, 7
# a call with AH as is; (kind >> 3) & 3 picks the address in BX:DX: 1 the song, 2 a timbre, 3 the
# client's own result byte.
RESULT, SONGADDR, TIMBREADDR = 3 << 3, 1 << 3, 2 << 3
START = op(RESULT, 6) + op(0, 0) + op(0, 1) + op(0, 17, 0) + op(SONGADDR, 2)
SERVICE_SEEDS = {
    "play": START + b"".join(op(5, 0, 2000) + op(0, 3) for _ in range(4)) + op(0, 4) + op(0, 5),
    "play_looping": op(RESULT, 6) + op(0, 0) + op(0, 1) + op(0, 17, 1) + op(SONGADDR, 2)
    + op(5, 0, 30000) + op(0, 3) + op(0, 16) + op(5, 0, 5000) + op(0, 16) + op(0, 17, 0) + op(0, 4)
    + op(0, 5),
    "voices": op(RESULT, 6) + op(0, 0) + op(0, 7, 0, 0, 1) + op(TIMBREADDR, 11, 0, 7, 3)
    + op(0, 12, 7, 0, 200) + op(0, 14, 7, 0, 60) + op(0, 13, 7, 0, 0x3000) + op(5, 0, 500)
    + op(0, 15, 7) + op(0, 10, 1, 1, 1) + op(0, 9, 0, 0, 20) + op(0, 8, 0, 0, 1) + op(0, 14, 0, 0, 5),
    "result_in_ivt": op(0, 6, 0, 0, 0x21) + op(0, 0) + op(0, 3) + op(0, 1) + op(SONGADDR, 2)
    + op(5, 0, 100) + op(0, 3),
    # The tick that comes inside the function 0 call, after the result byte went into the INT 8
    # vector, is dispatched through the wrecked vector before the call returns.
    "result_in_ivt_tick_in_call": op(RESULT, 6) + op(0, 0) + op(0, 0) + op(0, 0)
    + op(0, 6, 0, 0, 0x21) + op(0, 0),
    "song_changed": START + op(5, 0, 100) + op(6, 0, 30, 0, 0xFF) + op(6, 0, 14, 0, 0x7F)
    + op(5, 0, 4000) + op(7, 0x40) + op(0, 2, 0xFFFF, 0, 0xFFF0) + op(5, 0, 1000),
}

SCRIPT_SEEDS = {
    "melody": open(os.path.join(EXAMPLES, "melody.fms"), "rb").read(),
    "drums": open(os.path.join(EXAMPLES, "drums.fms"), "rb").read(),
    "mixed": b"int65 ah=6 bx=0x2000 dx=0\nint65 ah=0\nexpect 0x2000:0 0x01\n"
    b"poke 0x3000:0 0x4d 0x54 0x68 0x64  # not a whole file\nwait 1.5ms\nwait 20us\n"
    b"int65 ax=0x0e00 bx=1 cx=2 dx=60 si=1 di=2 bp=3 ds=0x40 es=0xffff\nwait 1s\n",
    "bad_line": b"int65 ah=0x100\n",
}

TEXT_LOG_SEEDS = {
    "log": b"# fmres text log\n0 pit 0\n120 01 20\n121 B0 2E\n\n1193 pit 1194\n18446744073709551615 FF FF\n",
    "bad_value": b"120 B0 2e\n",
    "crlf": b"1 20 01\r\n2 pit 65535\r\n",
}


def wad(lumps, kind=b"PWAD"):
    data = b""
    entries = b""
    offset = 12
    for name, body in lumps:
        entries += struct.pack("<II", offset, len(body)) + name.ljust(8, b"\0")
        data += body
        offset += len(body)
    return kind + struct.pack("<II", len(lumps), 12 + len(data)) + data + entries


WAD_SEEDS = {
    "two_lumps": wad([(b"D_E1M1", SONG), (b"GENMIDI", bytes(16))]),
    "iwad_empty": wad([], b"IWAD"),
    "lump_outside": b"PWAD" + struct.pack("<II", 1, 12) + struct.pack("<II", 0, 1000) + b"MAP01\0\0\0",
}


def write(target, seeds):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


write("fuzz_midi", MIDI_SEEDS)
write("fuzz_service", SERVICE_SEEDS)
write("fuzz_script", SCRIPT_SEEDS)
write("fuzz_text_log", TEXT_LOG_SEEDS)
write("fuzz_wad", WAD_SEEDS)
