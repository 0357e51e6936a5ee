#!/usr/bin/env node
'use strict';
// A standard WebRTC peer for the media engine's tests: @roamhq/wrtc (a build of the reference
// WebRTC library for node), signalled over a TCP socket of its own with one JSON object per line.
//
//   node tests/service/webrtc_peer.js
//   -> first stdout line: VANTREL_WEBRTC_PEER_PORT=<port> (127.0.0.1)
//
// Messages from the test (one connection at a time):
//   {"op":"open","colour":[r,g,b],"toneHz":440}  a connection sending frames of that colour and a
//                                                 sine (VP8 and Opus), in one stream
//   {"op":"offer"}                                it offers: {"op":"description","type":"offer",...}
//   {"op":"description","type":"offer"|"answer","sdp":"..."}   an offer is answered likewise
//   {"op":"candidate","candidate":"...","sdpMid":"0","sdpMLineIndex":0}
//   {"op":"report"}                               {"op":"report", what it receives (below)}
//   {"op":"close"}
// It sends its own candidates as {"op":"candidate",...} and failures as {"op":"error","message"}.
// It exits when its stdin closes or its parent goes away.

const net = require('node:net');
const { RTCPeerConnection, nonstandard } = require('@roamhq/wrtc');

const WIDTH = 320;
const HEIGHT = 240;
const SAMPLE_RATE = 48000;
const CHUNK = SAMPLE_RATE / 100; // 10 ms
const MAX_LINE = 1 << 20;

// The share of a block's energy at one frequency (Goertzel), 0..1.
function toneShare(samples, frequency, rate) {
  const k = 2 * Math.cos((2 * Math.PI * frequency) / rate);
  let s1 = 0;
  let s2 = 0;
  let energy = 0;
  for (const v of samples) {
    const s0 = v + k * s1 - s2;
    s2 = s1;
    s1 = s0;
    energy += v * v;
  }
  const power = s1 * s1 + s2 * s2 - k * s1 * s2;
  return energy > 0 ? Math.min(1, (2 * power) / (samples.length * energy)) : 0;
}

function i420Of([r, g, b]) {
  const frame = { width: WIDTH, height: HEIGHT, data: new Uint8ClampedArray(WIDTH * HEIGHT * 4) };
  for (let i = 0; i < WIDTH * HEIGHT; i++) frame.data.set([r, g, b, 255], i * 4);
  const i420 = { width: WIDTH, height: HEIGHT, data: new Uint8ClampedArray(WIDTH * HEIGHT * 1.5) };
  nonstandard.rgbaToI420(frame, i420);
  return i420;
}

class Peer {
  constructor(send, { colour = [0, 0, 0], toneHz = 440 }) {
    this.send = send;
    this.pc = new RTCPeerConnection({ bundlePolicy: 'max-bundle', iceServers: [] });
    this.received = { videoFrames: 0, width: 0, height: 0, colour: null, audioBlocks: 0, level: 0, tone: 0 };
    this.audioWindow = [];
    this.timers = [];

    this.pc.onicecandidate = ({ candidate }) => {
      if (candidate) {
        send({ op: 'candidate', candidate: candidate.candidate, sdpMid: candidate.sdpMid, sdpMLineIndex: candidate.sdpMLineIndex });
      }
    };
    this.pc.ontrack = ({ track }) => this.receive(track);

    const video = new nonstandard.RTCVideoSource();
    const audio = new nonstandard.RTCAudioSource();
    this.tracks = [video.createTrack(), audio.createTrack()];
    const stream = new (require('@roamhq/wrtc').MediaStream)(this.tracks);
    for (const track of this.tracks) this.pc.addTrack(track, stream);

    const picture = i420Of(colour);
    this.timers.push(setInterval(() => video.onFrame(picture), 33));
    // Whole 10 ms chunks for the time that has passed: node's timers drift.
    const started = process.hrtime.bigint();
    let sent = 0;
    this.timers.push(setInterval(() => {
      const due = Math.floor(Number(process.hrtime.bigint() - started) / 1e7);
      for (; sent < due; sent++) {
        const samples = new Int16Array(CHUNK);
        for (let i = 0; i < CHUNK; i++) {
          samples[i] = Math.round(12000 * Math.sin((2 * Math.PI * toneHz * (sent * CHUNK + i)) / SAMPLE_RATE));
        }
        audio.onData({ samples, sampleRate: SAMPLE_RATE, bitsPerSample: 16, channelCount: 1, numberOfFrames: CHUNK });
      }
    }, 10));
  }

  receive(track) {
    if (track.kind === 'video') {
      this.videoSink = new nonstandard.RTCVideoSink(track);
      this.videoSink.onframe = ({ frame }) => {
        const r = this.received;
        r.videoFrames++;
        r.width = frame.width;
        r.height = frame.height;
        if (r.videoFrames % 5 === 1) {
          const rgba = { width: frame.width, height: frame.height, data: new Uint8ClampedArray(frame.width * frame.height * 4) };
          nonstandard.i420ToRgba(frame, rgba);
          const at = (Math.floor(frame.height / 2) * frame.width + Math.floor(frame.width / 2)) * 4;
          r.colour = [rgba.data[at], rgba.data[at + 1], rgba.data[at + 2]];
        }
      };
    } else {
      this.audioSink = new nonstandard.RTCAudioSink(track);
      this.audioSink.ondata = ({ samples, sampleRate, channelCount = 1 }) => {
        for (let i = 0; i < samples.length; i += channelCount) this.audioWindow.push(samples[i] / 32768);
        const keep = sampleRate / 10; // judged over the last 100 ms
        if (this.audioWindow.length >= keep) {
          const block = this.audioWindow.splice(0, this.audioWindow.length).slice(-keep);
          const r = this.received;
          r.audioBlocks++;
          r.level = Math.sqrt(block.reduce((sum, v) => sum + v * v, 0) / block.length);
          r.tone = toneShare(block, 440, sampleRate);
        }
      };
    }
  }

  report() {
    return { op: 'report', connectionState: this.pc.connectionState, ...this.received };
  }

  close() {
    for (const timer of this.timers) clearInterval(timer);
    this.videoSink?.stop();
    this.audioSink?.stop();
    for (const track of this.tracks) track.stop();
    this.pc.close();
  }
}

async function handle(message, state, send) {
  switch (message.op) {
    case 'open':
      state.peer?.close();
      state.peer = new Peer(send, message);
      return;
    case 'offer': {
      const offer = await state.peer.pc.createOffer();
      await state.peer.pc.setLocalDescription(offer);
      send({ op: 'description', type: 'offer', sdp: state.peer.pc.localDescription.sdp });
      return;
    }
    case 'description': {
      await state.peer.pc.setRemoteDescription({ type: message.type, sdp: message.sdp });
      if (message.type === 'offer') {
        const answer = await state.peer.pc.createAnswer();
        await state.peer.pc.setLocalDescription(answer);
        send({ op: 'description', type: 'answer', sdp: state.peer.pc.localDescription.sdp });
      }
      return;
    }
    case 'candidate':
      await state.peer.pc.addIceCandidate({ candidate: message.candidate, sdpMid: message.sdpMid, sdpMLineIndex: message.sdpMLineIndex });
      return;
    case 'report':
      send(state.peer ? state.peer.report() : { op: 'report' });
      return;
    case 'close':
      state.peer?.close();
      state.peer = null;
      return;
    default:
      throw new Error(`unknown op ${message.op}`);
  }
}

const server = net.createServer((socket) => {
  const state = { peer: null };
  const send = (object) => socket.write(`${JSON.stringify(object)}\n`);
  let buffered = '';
  let chain = Promise.resolve(); // one message after another, in order
  socket.setEncoding('utf8');
  socket.on('data', (text) => {
    buffered += text;
    if (buffered.length > MAX_LINE && !buffered.includes('\n')) {
      socket.destroy();
      return;
    }
    let end;
    while ((end = buffered.indexOf('\n')) >= 0) {
      const line = buffered.slice(0, end);
      buffered = buffered.slice(end + 1);
      chain = chain.then(() => handle(JSON.parse(line), state, send)).catch((error) => send({ op: 'error', message: String(error?.message ?? error) }));
    }
  });
  socket.on('close', () => state.peer?.close());
  socket.on('error', () => {});
});

server.listen(0, '127.0.0.1', () => {
  process.stdout.write(`VANTREL_WEBRTC_PEER_PORT=${server.address().port}\n`);
});
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
const parent = process.ppid;
setInterval(() => {
  try {
    process.kill(parent, 0);
  } catch {
    process.exit(0);
  }
}, 1000).unref();
