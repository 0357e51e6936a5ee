#!/usr/bin/env node
// A listener of the conferencing service's own node client (@livekit/rtc-node) for the voice
// benchmark, the reference that our client's playout is measured beside: it joins a room of the
// local service's conferencing server, subscribes to every audio track and reads every decoded
// frame (48 kHz stereo, as our output plays it).
//
//   node tests/service/rtc_node_listener.mjs <service url> <access token> <tracks wanted>
//   -> "RTC-NODE joined <room> <identity>", then "RTC-NODE listening <n>" once <n> tracks deliver
//      frames; on every line read from stdin, "RTC-NODE frames <count>" (frames read so far);
//      "RTC-NODE failed <reason>" and exit 1 when it cannot join.
// It leaves and exits when its stdin closes or its parent goes away.

import { AudioStream, Room, RoomEvent, TrackKind, dispose } from '@livekit/rtc-node';
import { createInterface } from 'node:readline';

const LIMIT_MS = 20000;
const [url, token, wanted] = process.argv.slice(2);
const tracksWanted = Number(wanted) || 0;

function say(line) {
  process.stdout.write(`RTC-NODE ${line}\n`);
}

const room = new Room();
let stopping = false;
let frames = 0;
const delivering = new Set();

async function stop(code) {
  if (stopping) return;
  stopping = true;
  await room.disconnect().catch(() => {});
  await dispose().catch(() => {});
  process.exit(code);
}

createInterface({ input: process.stdin })
  .on('line', () => say(`frames ${frames}`))
  .on('close', () => stop(0));
setInterval(() => {
  if (process.ppid === 1) stop(0);
}, 1000).unref();

async function consume(track, sid) {
  const stream = new AudioStream(track, { sampleRate: 48000, numChannels: 2 });
  for await (const frame of stream) {
    frames += frame.samplesPerChannel;
    if (!delivering.has(sid)) {
      delivering.add(sid);
      if (delivering.size === tracksWanted) say(`listening ${delivering.size}`);
    }
    if (stopping) break;
  }
}

room.on(RoomEvent.TrackSubscribed, (track, publication) => {
  if (track.kind === TrackKind.KIND_AUDIO) consume(track, publication.sid).catch(() => {});
});

try {
  await Promise.race([
    room.connect(url, token, { autoSubscribe: true }),
    new Promise((_, reject) => setTimeout(() => reject(new Error(`the join took over ${LIMIT_MS} ms`)), LIMIT_MS)),
  ]);
  say(`joined ${room.name} ${room.localParticipant.identity}`);
  if (tracksWanted === 0) say('listening 0');
} catch (error) {
  say(`failed ${error && error.message ? error.message.split('\n')[0] : String(error)}`);
  await stop(1);
}
