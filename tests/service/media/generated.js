'use strict';
// Media the service makes itself for a world's seeded assets (the "mediaSeeds" of a world file):
// audible tones as PCM WAV files.

/** A mono 16-bit PCM WAV of a sine tone of `hz`, `durationMs` long, fading in and out over 20 ms. */
function toneWav({ hz = 440, durationMs = 1000, rate = 16000, volume = 0.3 }) {
  const samples = Math.round((rate * durationMs) / 1000);
  const fade = Math.max(1, Math.round(rate * 0.02));
  const data = Buffer.alloc(samples * 2);
  for (let i = 0; i < samples; i++) {
    const envelope = Math.min(1, i / fade, (samples - 1 - i) / fade);
    const value = Math.sin((2 * Math.PI * hz * i) / rate) * volume * envelope;
    data.writeInt16LE(Math.round(value * 32767), i * 2);
  }
  const header = Buffer.alloc(44);
  header.write('RIFF', 0, 'ascii');
  header.writeUInt32LE(36 + data.length, 4);
  header.write('WAVE', 8, 'ascii');
  header.write('fmt ', 12, 'ascii');
  header.writeUInt32LE(16, 16); // PCM format chunk
  header.writeUInt16LE(1, 20);
  header.writeUInt16LE(1, 22); // mono
  header.writeUInt32LE(rate, 24);
  header.writeUInt32LE(rate * 2, 28);
  header.writeUInt16LE(2, 32);
  header.writeUInt16LE(16, 34);
  header.write('data', 36, 'ascii');
  header.writeUInt32LE(data.length, 40);
  return Buffer.concat([header, data]);
}

module.exports = { toneWav };
