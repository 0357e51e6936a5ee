#!/usr/bin/env node
// A participant of the conferencing service's own node client (@livekit/rtc-node, its native
// library shipped in its npm package) for the tests that check the signal protocol from the other
// side: it joins a room of the local service's conferencing server and sends a tone.
//
//   node tests/service/rtc_node_peer.mjs <service url> <access token> <tone Hz> [<listen Hz>]
//   -> "RTC-NODE joined <room> <identity>", then "RTC-NODE published <track sid>" on stdout;
//      "RTC-NODE failed <reason>" and exit 1 when it cannot join or publish.
// With a listen frequency it also subscribes to the others' audio, and each line "measure" on
// its stdin is answered with "RTC-NODE heard <level>": how strongly that frequency sounded in the
// last second it received (the Goertzel magnitude as a fraction of full scale, as the C++ tests'
// tone meter gives it).
// It leaves and exits when its stdin closes or its parent goes away.

import {
  AudioFrame, AudioSource, AudioStream, LocalAudioTrack, Room, RoomEvent, TrackKind, TrackPublishOptions, TrackSource, dispose,
} from '@livekit/rtc-node';

const RATE = 48000;
const FRAME = RATE / 100; // 10 ms
const LIMIT_MS = 20000;

const [url, token, hz, listenHz] = process.argv.slice(2);
const frequency = Number(hz) || 440;
const listening = Number(listenHz) || 0;

function say(line) {
  process.stdout.write(`RTC-NODE ${line}\n`);
}

function within(promise, what) {
  return Promise.race([promise, new Promise((_, reject) => setTimeout(() => reject(new Error(`${what} took over ${LIMIT_MS} ms`)), LIMIT_MS))]);
}

const room = new Room();
let stopping = false;
let phase = 0;

async function stop(code) {
  if (stopping) return;
  stopping = true;
  await room.disconnect().catch(() => {});
  await dispose().catch(() => {});
  process.exit(code);
}

// The last second received, mixed over every remote audio track.
const heard = new Float64Array(RATE);
let heardAt = 0;

function toneLevel(frequencyHz) {
  const coefficient = 2 * Math.cos((2 * Math.PI * frequencyHz) / RATE);
  let previous = 0;
  let beforePrevious = 0;
  for (let i = 0; i < RATE; i++) {
    const current = heard[(heardAt + i) % RATE] + coefficient * previous - beforePrevious;
    beforePrevious = previous;
    previous = current;
  }
  const power = previous * previous + beforePrevious * beforePrevious - coefficient * previous * beforePrevious;
  return Math.sqrt(Math.max(power, 0)) / RATE;
}

async function receive(track) {
  for await (const frame of new AudioStream(track, RATE, 1)) {
    for (let i = 0; i < frame.data.length; i++) {
      heard[heardAt] = frame.data[i] / 32768;
      heardAt = (heardAt + 1) % RATE;
    }
  }
}

let input = '';
process.stdin.on('data', (chunk) => {
  input += chunk.toString();
  for (let end = input.indexOf('\n'); end >= 0; end = input.indexOf('\n')) {
    const line = input.slice(0, end).trim();
    input = input.slice(end + 1);
    if (line === 'measure') say(`heard ${toneLevel(listening).toFixed(6)}`);
  }
});
process.stdin.on('end', () => stop(0));
process.stdin.on('close', () => stop(0));
process.stdin.resume();
setInterval(() => {
  if (process.ppid === 1) stop(0);
}, 1000).unref();

try {
  if (listening) {
    room.on(RoomEvent.TrackSubscribed, (track) => {
      if (track.kind === TrackKind.KIND_AUDIO) receive(track).catch(() => {});
    });
  }
  await within(room.connect(url, token, { autoSubscribe: listening > 0 }), 'the join');
  say(`joined ${room.name} ${room.localParticipant.identity}`);
  const source = new AudioSource(RATE, 1);
  const track = LocalAudioTrack.createAudioTrack('tone', source);
  const options = new TrackPublishOptions();
  options.source = TrackSource.SOURCE_MICROPHONE;
  const publication = await within(room.localParticipant.publishTrack(track, options), 'the publication');
  say(`published ${publication.sid}`);
  // Frames as fast as the source takes them: captureFrame waits while its queue is full.
  for (;;) {
    if (stopping) break;
    const samples = new Int16Array(FRAME);
    for (let i = 0; i < FRAME; i++) {
      samples[i] = Math.round(Math.sin(phase) * 0.3 * 32767);
      phase += (2 * Math.PI * frequency) / RATE;
    }
    phase %= 2 * Math.PI;
    await source.captureFrame(new AudioFrame(samples, RATE, 1, FRAME));
  }
} catch (error) {
  say(`failed ${error && error.message ? error.message.split('\n')[0] : String(error)}`);
  await stop(1);
}
