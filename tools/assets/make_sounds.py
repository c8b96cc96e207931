#!/usr/bin/env python3
"""Writes the reader's result sounds into keltrin2/assets/sounds/.

The sounds are synthesised here from plain tones, so they belong to this project:
  success.wav  a rising two-note chime (granted)
  failure.wav  a low, falling double buzz (denied)
  error.wav    three short mid-pitched pulses (not found, warnings)
  beep.ogg     one short beep (vehicle scan, log-out, fingerprint step); encoded by oggenc
               from vorbis-tools, which only this script needs.
Run it again after changing a sound; the build uses the files it wrote.
"""
import math
import os
import struct
import subprocess
import sys
import tempfile
import wave

RATE = 22050
OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "keltrin2", "assets", "sounds")


def tone(freq, seconds, volume=0.6, harmonics=(1.0,), attack=0.01, release=0.05, square=False):
    count = int(RATE * seconds)
    samples = []
    for n in range(count):
        t = n / RATE
        value = 0.0
        for index, weight in enumerate(harmonics):
            phase = 2 * math.pi * freq * (index + 1) * t
            wave_value = math.sin(phase)
            if square:
                wave_value = math.tanh(4 * wave_value)
            value += weight * wave_value
        value /= sum(harmonics)
        envelope = min(1.0, t / attack if attack else 1.0, (seconds - t) / release if release else 1.0)
        samples.append(volume * value * max(0.0, envelope))
    return samples


def silence(seconds):
    return [0.0] * int(RATE * seconds)


def write_wav(path, samples):
    with wave.open(path, "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(RATE)
        out.writeframes(b"".join(struct.pack("<h", int(max(-1.0, min(1.0, s)) * 32767)) for s in samples))


def main():
    os.makedirs(OUT, exist_ok=True)
    chime = (1.0, 0.35, 0.12)
    write_wav(os.path.join(OUT, "success.wav"),
              tone(880, 0.14, harmonics=chime) + tone(1318.5, 0.30, harmonics=chime, release=0.2))
    write_wav(os.path.join(OUT, "failure.wav"),
              tone(330, 0.28, volume=0.5, square=True) + silence(0.06) + tone(247, 0.40, volume=0.5, square=True,
                                                                                release=0.12))
    pulses = []
    for _ in range(3):
        pulses += tone(660, 0.09, volume=0.55, harmonics=(1.0, 0.3)) + silence(0.06)
    write_wav(os.path.join(OUT, "error.wav"), pulses)
    with tempfile.TemporaryDirectory() as folder:
        beep = os.path.join(folder, "beep.wav")
        write_wav(beep, tone(1000, 0.15, volume=0.5, release=0.03))
        try:
            subprocess.run(["oggenc", "--quiet", "-q", "4", "-o", os.path.join(OUT, "beep.ogg"), beep], check=True)
        except FileNotFoundError:
            sys.exit("oggenc is missing: apt-get install vorbis-tools")


if __name__ == "__main__":
    main()
