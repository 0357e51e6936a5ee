#!/usr/bin/env python3
"""Makes the audio files the voice-bubble duration readers are tested with, and table.json that
says what each must give: real recordings of sox and ffmpeg (WAV and M4A, at the edges of the
3..15 s range and beyond) and broken copies of them (truncated, zero length, wrong magic, trailing
bytes, a length of zero). The file over 10 MiB is not kept here: the table names it and the test
makes it sparse.

Usage: tests/features/voice_bubbles/audio_files/make_audio_files.py   (needs sox and ffmpeg)
"""

import json
import pathlib
import struct
import subprocess
import tempfile

HERE = pathlib.Path(__file__).resolve().parent


def sox_wav(name, seconds, rate=8000, bits=16, channels=1):
    subprocess.run(["sox", "-n", "-r", str(rate), "-b", str(bits), "-c", str(channels), str(HERE / name),
                    "synth", str(seconds), "sine", "440", "vol", "0.5"], check=True)


def ffmpeg_m4a(name, seconds):
    with tempfile.TemporaryDirectory() as tmp:
        wav = pathlib.Path(tmp) / "tone.wav"
        subprocess.run(["sox", "-n", "-r", "16000", "-b", "16", "-c", "1", str(wav), "synth", str(seconds), "sine", "440"],
                       check=True)
        subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-i", str(wav), "-c:a", "aac", "-b:a", "24k",
                        "-map_metadata", "-1", "-fflags", "+bitexact", "-flags:a", "+bitexact", str(HERE / name)],
                       check=True)


def derive(source, name, edit):
    data = bytearray((HERE / source).read_bytes())
    (HERE / name).write_bytes(bytes(edit(data)))


def zero_mdhd_duration(data):
    at = data.find(b"mdhd")
    version = data[at + 4]
    offset = at + 4 + (24 if version == 1 else 16)
    width = 8 if version == 1 else 4
    data[offset:offset + width] = bytes(width)
    return data


def main():
    rows = []

    def row(name, mime, expect, **extra):
        rows.append({"file": name, "mimeType": mime, **expect, **extra})

    sox_wav("wav_3s.wav", 3)
    row("wav_3s.wav", "audio/wav", {"durationMs": 3000})
    sox_wav("wav_15s_stereo_8bit.wav", 15, bits=8, channels=2)
    row("wav_15s_stereo_8bit.wav", "audio/wav", {"durationMs": 15000})
    sox_wav("wav_2s.wav", 2.5)
    row("wav_2s.wav", "audio/wav", {"code": "VOICE_BUBBLE_AUDIO_DURATION_INVALID"})
    row("wav_2s.wav", "audio/wav", {"durationMs": 2500}, captureOnly=True)
    sox_wav("wav_16s.wav", 16, bits=8)
    row("wav_16s.wav", "audio/wav", {"code": "VOICE_BUBBLE_AUDIO_DURATION_INVALID"})
    ffmpeg_m4a("m4a_5s.m4a", 5)
    # AAC adds its priming frames to the track's length: a few ms over the tone.
    row("m4a_5s.m4a", "audio/mp4", {"durationMsAtLeast": 5000, "durationMsAtMost": 5100})
    ffmpeg_m4a("m4a_2s.m4a", 2)
    row("m4a_2s.m4a", "audio/mp4", {"code": "VOICE_BUBBLE_AUDIO_DURATION_INVALID"})

    derive("wav_3s.wav", "wav_truncated.wav", lambda d: d[: len(d) - 1000])
    row("wav_truncated.wav", "audio/wav", {"code": "VOICE_BUBBLE_AUDIO_METADATA_INVALID"})
    derive("wav_3s.wav", "wav_trailing_bytes.wav", lambda d: d + bytes(16))
    row("wav_trailing_bytes.wav", "audio/wav", {"code": "VOICE_BUBBLE_AUDIO_METADATA_INVALID"})
    derive("wav_3s.wav", "wav_wrong_magic.wav", lambda d: b"RIFX" + d[4:])
    row("wav_wrong_magic.wav", "audio/wav", {"code": "VOICE_BUBBLE_AUDIO_METADATA_INVALID"})
    derive("wav_3s.wav", "wav_header_only.wav", lambda d: d[:44][:4] + struct.pack("<I", 36) + d[8:40] + struct.pack("<I", 0))
    row("wav_header_only.wav", "audio/wav", {"code": "VOICE_BUBBLE_AUDIO_METADATA_INVALID"})
    (HERE / "zero_length.wav").write_bytes(b"")
    row("zero_length.wav", "audio/wav", {"code": "VOICE_BUBBLE_AUDIO_METADATA_INVALID"})
    derive("m4a_5s.m4a", "m4a_truncated.m4a", lambda d: d[: len(d) // 2])
    row("m4a_truncated.m4a", "audio/mp4", {"code": "VOICE_BUBBLE_AUDIO_METADATA_INVALID"})
    derive("m4a_5s.m4a", "m4a_wrong_magic.m4a", lambda d: d[:4] + b"free" + d[8:])
    row("m4a_wrong_magic.m4a", "audio/mp4", {"code": "VOICE_BUBBLE_AUDIO_METADATA_INVALID"})
    derive("m4a_5s.m4a", "m4a_zero_duration.m4a", zero_mdhd_duration)
    row("m4a_zero_duration.m4a", "audio/mp4", {"code": "VOICE_BUBBLE_AUDIO_METADATA_INVALID"})
    # A WAV named .m4a is read as what its name says, and refused.
    derive("wav_3s.wav", "wav_named_m4a.m4a", lambda d: d)
    row("wav_named_m4a.m4a", "audio/mp4", {"code": "VOICE_BUBBLE_AUDIO_METADATA_INVALID"})
    row("over_10_mib.wav", "audio/wav", {"pickCode": "VOICE_BUBBLE_AUDIO_BYTES_MISSING",
                                         "pickMessage": "所选音频文件超过 10 MB，请选择更短的录音。"},
        sparseSize=10485761)

    (HERE / "table.json").write_text(json.dumps(rows, ensure_ascii=False, indent=1) + "\n", encoding="utf-8")


if __name__ == "__main__":
    main()
