'use strict';
// The media of one participant on @roamhq/wrtc: the publisher connection (the participant offers,
// the server answers and receives its audio) and the subscriber connection (the server offers the
// audio of the others). Each received audio track is read as PCM, measured, and written into one
// forwarding source whose track every subscriber's connection sends, so that the server both
// hears what is said (speaker levels) and passes it on.

let wrtc = null;
function engine() {
  // Loaded on the first call: the local service runs without it until someone joins a room.
  if (!wrtc) wrtc = require('@roamhq/wrtc');
  return wrtc;
}

const CONFIGURATION = { iceServers: [], bundlePolicy: 'max-bundle' };

/** A received audio track, passed on through one source; `level` is the peak of the last 100 ms (0..1). */
class ForwardedAudio {
  constructor(track) {
    const { RTCAudioSink, RTCAudioSource } = engine().nonstandard;
    this.source = new RTCAudioSource();
    this.track = this.source.createTrack();
    this.sink = new RTCAudioSink(track);
    this.silenced = false;
    this.level = 0;
    this._peak = 0;
    this._frames = 0;
    this.sink.ondata = (data) => this._onData(data);
  }

  _onData(data) {
    let peak = 0;
    const samples = data.samples;
    for (let i = 0; i < samples.length; i++) {
      const v = Math.abs(samples[i]);
      if (v > peak) peak = v;
    }
    this._peak = Math.max(this._peak, peak / 32768);
    if (++this._frames >= 10) {
      this.level = this._peak;
      this._peak = 0;
      this._frames = 0;
    }
    if (this.silenced) {
      this.level = 0;
      return;
    }
    try {
      this.source.onData(data);
    } catch {
      // A frame of another shape than 10 ms: dropped.
    }
  }

  stop() {
    this.sink.stop();
    this.track.stop();
  }
}

/**
 * A tone that a participant of the server's own sends (a bot): the same face as ForwardedAudio
 * (`track`, `level`, `silenced`, `stop`), fed with 10 ms frames of a sine at 48 kHz, caught up by
 * the clock so that a late timer sends what is due rather than falling behind.
 */
class ToneAudio {
  constructor(frequency, amplitude = 0.3) {
    const { RTCAudioSource } = engine().nonstandard;
    this.source = new RTCAudioSource();
    this.track = this.source.createTrack();
    this.silenced = false;
    this.level = amplitude;
    this._frequency = frequency;
    this._amplitude = amplitude;
    this._phase = 0;
    this._sent = 0;
    this._started = process.hrtime.bigint();
    this._timer = setInterval(() => this._feed(), 10);
  }

  _feed() {
    const due = Number((process.hrtime.bigint() - this._started) / 10000000n);
    // Never more than a fifth of a second at once: a stalled process does not burst.
    if (due - this._sent > 20) this._sent = due - 20;
    for (; this._sent < due; this._sent++) {
      const samples = new Int16Array(480);
      if (!this.silenced) {
        for (let i = 0; i < samples.length; i++) {
          samples[i] = Math.round(Math.sin(this._phase) * this._amplitude * 32767);
          this._phase += (2 * Math.PI * this._frequency) / 48000;
        }
        this._phase %= 2 * Math.PI;
      }
      this.level = this.silenced ? 0 : this._amplitude;
      try {
        this.source.onData({ samples, sampleRate: 48000, bitsPerSample: 16, channelCount: 1, numberOfFrames: 480 });
      } catch {
        // The track was stopped meanwhile.
      }
    }
  }

  stop() {
    clearInterval(this._timer);
    this.track.stop();
  }
}

/** Serialises the offers of a subscriber connection: one negotiation at a time, another after it when asked meanwhile. */
class SubscriberNegotiation {
  constructor(pc, sendOffer) {
    this.pc = pc;
    this.sendOffer = sendOffer;
    this.waitingAnswer = false;
    this.again = false;
  }

  async negotiate(iceRestart = false) {
    if (this.waitingAnswer) {
      this.again = true;
      this.restartAgain = this.restartAgain || iceRestart;
      return;
    }
    this.waitingAnswer = true;
    this.again = false;
    const offer = await this.pc.createOffer(iceRestart ? { iceRestart: true } : {});
    await this.pc.setLocalDescription(offer);
    await gathered(this.pc);
    this.sendOffer(this.pc.localDescription);
  }

  async answered(description) {
    await this.pc.setRemoteDescription(description);
    this.waitingAnswer = false;
    const restart = Boolean(this.restartAgain);
    this.restartAgain = false;
    if (this.again) await this.negotiate(restart);
  }
}

// The server sends whole descriptions (its loopback candidates in them) instead of trickling.
function gathered(pc) {
  if (pc.iceGatheringState === 'complete') return Promise.resolve();
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, 2000);
    pc.addEventListener('icegatheringstatechange', () => {
      if (pc.iceGatheringState === 'complete') {
        clearTimeout(timer);
        resolve();
      }
    });
  });
}

/** Both connections of one participant. `events.onTrack(mid, streamId, track)`, `events.sendOffer(description, midToTrackId)`. */
class ParticipantMedia {
  constructor(events) {
    const { RTCPeerConnection } = engine();
    this.events = events;
    this.publisher = new RTCPeerConnection(CONFIGURATION);
    this.subscriber = new RTCPeerConnection(CONFIGURATION);
    this.senders = new Map(); // track sid -> {transceiver, forwarded}
    this.closed = false;
    this.publisher.ontrack = (event) => {
      const streamId = event.streams && event.streams[0] ? event.streams[0].id : '';
      events.onTrack(event.transceiver ? event.transceiver.mid : null, streamId, event.track);
    };
    this.publisher.onicecandidate = (event) => {
      if (event.candidate) events.sendCandidate('publisher', event.candidate);
    };
    this.subscriber.onicecandidate = (event) => {
      if (event.candidate) events.sendCandidate('subscriber', event.candidate);
    };
    this.negotiation = new SubscriberNegotiation(this.subscriber, (description) => {
      const midToTrackId = {};
      for (const [sid, { transceiver }] of this.senders) if (transceiver.mid) midToTrackId[transceiver.mid] = sid;
      events.sendOffer(description, midToTrackId);
    });
  }

  async answerPublisher(offer) {
    await this.publisher.setRemoteDescription(offer);
    const answer = await this.publisher.createAnswer();
    await this.publisher.setLocalDescription(answer);
    await gathered(this.publisher);
    return this.publisher.localDescription;
  }

  async addCandidate(target, candidate) {
    const pc = target === 'publisher' ? this.publisher : this.subscriber;
    await pc.addIceCandidate(candidate);
  }

  /** Sends a forwarded track of another participant on the subscriber connection. */
  subscribe(trackSid, streamId, forwarded) {
    if (this.closed || this.senders.has(trackSid)) return;
    const { MediaStream } = engine();
    const stream = new MediaStream({ id: streamId });
    const transceiver = this.subscriber.addTransceiver(forwarded.track, { direction: 'sendonly', streams: [stream] });
    this.senders.set(trackSid, { transceiver, forwarded, enabled: true });
  }

  unsubscribe(trackSid) {
    const sending = this.senders.get(trackSid);
    if (!sending || this.closed) return;
    this.senders.delete(trackSid);
    try {
      this.subscriber.removeTrack(sending.transceiver.sender);
    } catch {
      // The connection closed meanwhile.
    }
  }

  /** A subscriber that disabled a track gets nothing of it until it enables it again. */
  async setEnabled(trackSid, enabled) {
    const sending = this.senders.get(trackSid);
    if (!sending || sending.enabled === enabled) return;
    sending.enabled = enabled;
    await sending.transceiver.sender.replaceTrack(enabled ? sending.forwarded.track : null);
  }

  negotiate(iceRestart = false) {
    if (!this.closed) this.negotiation.negotiate(iceRestart).catch(() => {});
  }

  close() {
    this.closed = true;
    this.publisher.close();
    this.subscriber.close();
  }
}

module.exports = { ParticipantMedia, ForwardedAudio, ToneAudio };
