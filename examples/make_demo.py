#!/usr/bin/env python3
"""Writes demo.mid, fmres's demonstration song: four bars of an OPL2 groove that uses what the
driver understands in a file -- the card's own sequencer-specific events (voice timbres, percussive
mode, pitch-bend range), tempo changes, pitch bends, velocities and channel pressure.

Run: python3 examples/make_demo.py [OUT.mid]   (default: demo.mid beside this script)
"""
import os
import struct
import sys

TPQ = 96  # ticks per quarter note


def vlq(n):
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.append(0x80 | (n & 0x7F))
        n >>= 7
    return bytes(reversed(out))


def card_event(code, data):
    body = bytes([0x00, 0x00, 0x3F, code >> 8, code & 0xFF]) + bytes(data)
    return bytes([0xFF, 0x7F]) + vlq(len(body)) + body


def tempo(usec):
    return bytes([0xFF, 0x51, 0x03, usec >> 16, (usec >> 8) & 0xFF, usec & 0xFF])


def track(events):
    """events: list of (absolute tick, bytes); sorted stably by time."""
    data = b""
    now = 0
    for t, ev in sorted(events, key=lambda e: e[0]):
        data += vlq(t - now) + ev
        now = t
    data += vlq(0) + bytes([0xFF, 0x2F, 0x00])
    return b"MTrk" + struct.pack(">I", len(data)) + data


def op(ksl, mult, fb, ar, sl, eg, dr, rr, tl, am, vib, ksr, fm):
    return [ksl, mult, fb, ar, sl, eg, dr, rr, tl, am, vib, ksr, fm]


# Timbres: modulator parameters, carrier parameters, then the two wave selects.
LEAD = op(0, 1, 5, 15, 2, 1, 3, 6, 22, 0, 1, 0, 1) + op(0, 2, 0, 13, 3, 1, 4, 7, 0, 0, 1, 1, 0) + [1, 0]
BASS = op(1, 0, 6, 15, 4, 0, 5, 5, 18, 0, 0, 0, 1) + op(0, 1, 0, 15, 5, 0, 6, 6, 0, 0, 0, 0, 0) + [0, 0]
PAD = op(0, 2, 2, 8, 3, 1, 2, 4, 30, 1, 0, 0, 1) + op(0, 1, 0, 6, 2, 1, 2, 4, 2, 1, 0, 0, 0) + [2, 0]


def note(ch, key, start, length, vel):
    return [(start, bytes([0x90 | ch, key, vel])), (start + length, bytes([0x80 | ch, key, 0]))]


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "demo.mid")
    bar = 4 * TPQ

    # Track 0: set-up and tempo map.
    t0 = [
        (0, tempo(500000)),
        (0, card_event(2, [1])),            # percussive mode: voices 6-10 are drums
        (0, card_event(3, [2])),            # bends reach two semitones
        (0, card_event(1, [0] + LEAD)),     # voice 0: lead
        (0, card_event(1, [1] + BASS)),     # voice 1: bass
        (0, card_event(1, [2] + PAD)),      # voices 2-4: pad
        (0, card_event(1, [3] + PAD)),
        (0, card_event(1, [4] + PAD)),
        (2 * bar, tempo(428571)),           # a push in bar 3 (140 bpm)
        (4 * bar - TPQ, tempo(750000)),     # and a broad last beat
    ]

    # Track 1: the lead on channel 0, with bends into notes and a vibrato-like wobble.
    lead = []
    melody = [(72, 0, 1), (74, 1, 1), (76, 2, 2), (79, 4, 1), (77, 5, 1), (76, 6, 1), (74, 7, 1),
              (72, 8, 3), (67, 11, 1), (69, 12, 1), (72, 13, 1), (76, 14, 2)]
    for key, beat, beats in melody:
        start = beat * TPQ
        lead += note(0, key, start, beats * TPQ - 8, 100 if beat % 4 == 0 else 84)
    # Bend up into the long note of bar 3 and back.
    for i, value in enumerate([0x1000, 0x1400, 0x1800, 0x1C00, 0x2000]):
        lead.append((8 * TPQ + i * 6, bytes([0xE0, value & 0x7F, value >> 7])))
    for i in range(12):
        value = 0x2000 + (300 if i % 2 else -300)
        lead.append((9 * TPQ + i * 16, bytes([0xE0, value & 0x7F, value >> 7])))
    lead.append((9 * TPQ + 12 * 16, bytes([0xE0, 0x00, 0x40])))
    # Channel pressure swells the last note.
    for i, p in enumerate([70, 85, 100, 115, 127]):
        lead.append((14 * TPQ + i * 24, bytes([0xD0, p])))

    # Track 2: bass on channel 1, running status for the note-offs (note-on with velocity 0).
    bass_events = []
    roots = [48, 48, 53, 55]
    for b, root in enumerate(roots):
        for eighth in range(8):
            key = root + (12 if eighth % 4 == 3 else 0)
            start = b * bar + eighth * TPQ // 2
            bass_events.append((start, bytes([0x91, key, 96])))
            bass_events.append((start + TPQ // 2 - 6, bytes([0x91, key, 0])))

    # Track 3: pad chords on channels 2-4.
    pad = []
    chords = [(60, 64, 67), (60, 64, 69), (60, 65, 69), (59, 62, 67)]
    for b, chord in enumerate(chords):
        for ch, key in zip((2, 3, 4), chord):
            pad += note(ch, key, b * bar, bar - 4, 64)

    # Track 4: drums on channels 6-10 (bass drum, snare, tom-tom, cymbal, hi-hat).
    drums = []
    for b in range(4):
        base = b * bar
        for beat in range(4):
            t = base + beat * TPQ
            drums += note(6 if beat % 2 == 0 else 7, 36 if beat % 2 == 0 else 38, t, TPQ // 4, 110)
            for half in range(2):
                drums += note(10, 42, t + half * TPQ // 2, TPQ // 8, 70 + 20 * (1 - half))
        if b == 3:
            for i, key in enumerate((50, 47, 43)):
                drums += note(8, key, base + 3 * TPQ + i * TPQ // 3, TPQ // 4, 100)
    drums += note(9, 49, 4 * bar, TPQ * 2, 120)  # a final crash

    header = b"MThd" + struct.pack(">IHHH", 6, 1, 5, TPQ)
    with open(out, "wb") as f:
        f.write(header + track(t0) + track(lead) + track(bass_events) + track(pad) + track(drums))


if __name__ == "__main__":
    main()
