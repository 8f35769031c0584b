#!/usr/bin/env python3
"""Writes tips.wav, velmar's notice sound (standard library only): two soft bell tones, E6 then
A6, each with a quick attack and an exponential decay, 0.45 s of 16-bit mono at 22050 Hz.
Run it in this folder."""

import math
import struct
import wave

RATE = 22050


def tone(freq, start, length, total):
    out = [0.0] * total
    for i in range(int(length * RATE)):
        t = i / RATE
        envelope = min(1.0, t / 0.004) * math.exp(-t * 9.0)
        sample = math.sin(2 * math.pi * freq * t) + 0.25 * math.sin(2 * math.pi * 2 * freq * t)
        j = int(start * RATE) + i
        if j < total:
            out[j] += envelope * sample
    return out


def main():
    total = int(0.45 * RATE)
    first = tone(1318.5, 0.0, 0.30, total)
    second = tone(1760.0, 0.12, 0.33, total)
    mixed = [a + b for a, b in zip(first, second)]
    peak = max(abs(s) for s in mixed)
    frames = b"".join(struct.pack("<h", int(s / peak * 0.6 * 32767)) for s in mixed)
    with wave.open("tips.wav", "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(frames)


if __name__ == "__main__":
    main()
