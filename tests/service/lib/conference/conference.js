'use strict';
// The conferencing server of the local service: the signal protocol of the conferencing service
// (a WebSocket at /rtc with the access token in the query, binary SignalRequest and
// SignalResponse messages of @livekit/protocol) over the media of media.js. It checks the token,
// joins, resumes (reconnect=1&sid=, then the client's sync state), forwards each participant's audio to the others of its room,
// reports speakers from the audio levels it receives and connection qualities, and carries out the
// service's moves and global mutes. Tests drive it through control actions: list the participants,
// drop a signal connection, close a room, refuse tokens or resumes, break joins' signal connections
// on the way (while /rtc/validate still says the join would be taken), leave publications unanswered,
// join a second connection with the same identity, add participants of the server's own (bots)
// that send a tone, and send what a hostile server would (floods, and a leave for every resume).

const crypto = require('node:crypto');
const { WebSocketServer } = require('ws');
const proto = require('@livekit/protocol');
const { issueToken, verifyToken } = require('./tokens');
const { ParticipantMedia, ForwardedAudio, ToneAudio } = require('./media');

const SPEAKER_INTERVAL_MS = 200;
const QUALITY_INTERVAL_MS = 5000;
const SPEAKING_LEVEL = 0.005;
const RESUME_WINDOW_MS = 10000;
const PING_INTERVAL_S = 5;
const PING_TIMEOUT_S = 15;
const MAX_MESSAGE_BYTES = 1 << 20;
const FLOOD_BYTES_PER_TURN = 256 * 1024;
const {
  SignalRequest, SignalResponse, DisconnectReason, LeaveRequest_Action: LeaveAction, ParticipantInfo_State: State,
  TrackType, TrackSource, SignalTarget, ConnectionQuality,
} = proto;

function sid(prefix) {
  return `${prefix}_${crypto.randomBytes(6).toString('hex')}`;
}

function send(participant, kase, value) {
  const ws = participant.ws;
  if (!ws || ws.readyState !== 1) return;
  ws.send(new SignalResponse({ message: { case: kase, value } }).toBinary());
}

const STATUS_TEXT = { 401: 'Unauthorized', 404: 'Not Found' };

function refuseUpgrade(socket, status, text) {
  const body = Buffer.from(text);
  socket.end(`HTTP/1.1 ${status} ${STATUS_TEXT[status] || 'Bad Request'}\r\ncontent-type: text/plain\r\n` +
    `content-length: ${body.length}\r\nconnection: close\r\n\r\n${text}`);
}

/** The level of what a track passes on now (0..1). */
function levelOf(track) {
  return track.forwarded.silenced ? 0 : track.forwarded.level;
}

/** The access token of a signal request: the query's access_token, else the bearer of its Authorization header. */
function tokenOf(query, headers) {
  const bearer = /^Bearer (\S+)$/.exec((headers && headers.authorization) || '');
  return query.access_token || (bearer ? bearer[1] : null);
}

class Conference {
  constructor() {
    this.rooms = new Map(); // name -> {sid, name, createdAt, participants: Map sid -> participant, timers}
    this.refuseJoins = 0;
    this.refusedTokens = new Set(); // refused joins' tokens, which /rtc/validate refuses too
    this.refuseResumes = 0;
    this.breakJoins = 0; // joins whose signal connection breaks before it opens
    this.leaveOnResume = 0; // resumes answered with a leave that asks for another resume
    this.ignoreAddTracks = 0; // publications left unanswered
    this.stats = { joins: 0, resumes: 0 };
    this.wss = new WebSocketServer({ noServer: true, maxPayload: MAX_MESSAGE_BYTES });
  }

  /** Takes the upgrades of /rtc on the service's own port. */
  attach(httpServer) {
    httpServer.on('upgrade', (req, socket, head) => {
      const url = new URL(req.url, 'http://127.0.0.1');
      // The newer signal path is not served: its clients fall back to /rtc on a 404.
      if (url.pathname === '/rtc/v1' || url.pathname === '/rtc/v1/') return refuseUpgrade(socket, 404, 'not found');
      if (url.pathname !== '/rtc' && url.pathname !== '/rtc/') return;
      this._upgrade(req, socket, head, url.searchParams).catch(() => socket.destroy());
    });
  }

  /** The answer of GET /rtc/validate: why a join would be refused, as the conferencing service tells clients. */
  async validate(query, headers) {
    const token = tokenOf(query, headers);
    const claims = await verifyToken(token);
    if (!claims) return { status: 401, text: 'invalid token' };
    if (this.refusedTokens.has(token)) return { status: 401, text: 'token refused' };
    return { status: 200, text: 'success' };
  }

  async _upgrade(req, socket, head, query) {
    const token = tokenOf(Object.fromEntries(query), req.headers);
    const claims = await verifyToken(token);
    if (!claims) return refuseUpgrade(socket, 401, 'invalid token');
    const resuming = query.get('reconnect') === '1' && query.get('sid');
    if (!resuming && this.refuseJoins > 0) {
      this.refuseJoins -= 1;
      if (this.refusedTokens.size < 64) this.refusedTokens.add(token);
      return refuseUpgrade(socket, 401, 'token refused');
    }
    if (!resuming && this.breakJoins > 0) {
      this.breakJoins -= 1;
      return socket.destroy();
    }
    this.wss.handleUpgrade(req, socket, head, (ws) => {
      if (resuming) this._resume(ws, claims, query.get('sid'));
      else this._join(ws, claims);
    });
  }

  _room(name) {
    let room = this.rooms.get(name);
    if (!room) {
      room = { sid: sid('RM'), name, createdAt: Date.now(), participants: new Map() };
      room.speakerTimer = setInterval(() => this._reportSpeakers(room), SPEAKER_INTERVAL_MS);
      room.qualityTimer = setInterval(() => this._reportQuality(room), QUALITY_INTERVAL_MS);
      this.rooms.set(name, room);
    }
    return room;
  }

  _dropRoomIfEmpty(room) {
    if (room.participants.size > 0 || this.rooms.get(room.name) !== room) return;
    clearInterval(room.speakerTimer);
    clearInterval(room.qualityTimer);
    this.rooms.delete(room.name);
  }

  _roomInfo(room) {
    return {
      sid: room.sid, name: room.name, emptyTimeout: 300, creationTime: BigInt(Math.floor(room.createdAt / 1000)),
      numParticipants: room.participants.size,
    };
  }

  _info(p, state = p.state) {
    return {
      sid: p.sid, identity: p.identity, name: p.name, state, joinedAt: BigInt(Math.floor(p.joinedAt / 1000)),
      permission: { canSubscribe: true, canPublish: true, canPublishData: true },
      isPublisher: p.tracks.size > 0,
      tracks: [...p.tracks.values()].map((t) => t.info),
    };
  }

  _others(p) {
    return [...p.room.participants.values()].filter((o) => o !== p);
  }

  _announce(p, state = p.state) {
    for (const other of this._others(p)) send(other, 'update', { participants: [this._info(p, state)] });
  }

  /** Ends every participant of `identity` in the room `name`; gives the room as it stands afterwards. */
  _replaceIdentity(name, identity) {
    for (const existing of [...this._room(name).participants.values()]) {
      if (existing.identity === identity) this._remove(existing, DisconnectReason.DUPLICATE_IDENTITY);
    }
    // The last one's removal drops the room: the newcomer goes into a room of the server's map.
    return this._room(name);
  }

  async _join(ws, claims) {
    this.stats.joins += 1;
    const room = this._replaceIdentity(claims.room, claims.identity);
    const p = {
      sid: sid('PA'), identity: claims.identity, name: claims.name, room, ws, state: State.ACTIVE, joinedAt: Date.now(),
      tracks: new Map(), pending: new Map(), midToTrackId: {}, speaking: { active: false, level: 0 }, globalMuted: false,
      removed: false, resumeTimer: null, media: null,
    };
    p.media = this._media(p);
    room.participants.set(p.sid, p);
    this._bind(ws, p);
    send(p, 'join', {
      room: this._roomInfo(room), participant: this._info(p),
      otherParticipants: this._others(p).map((o) => this._info(o)),
      serverVersion: '1.9.0', iceServers: [], subscriberPrimary: false, pingInterval: PING_INTERVAL_S,
      pingTimeout: PING_TIMEOUT_S, serverInfo: { version: '1.9.0', protocol: 16, nodeId: 'vantrel-local' },
    });
    send(p, 'refreshToken', await issueToken({ identity: p.identity, room: room.name, name: p.name }));
    this._announce(p);
    this._subscribeToRoom(p);
    this._reportQuality(room);
    // Speakers are reported as they change: a newcomer hears who is speaking already.
    const speaking = this._others(p).filter((o) => o.speaking.active);
    if (speaking.length > 0) {
      send(p, 'speakersChanged', { speakers: speaking.map((o) => ({ sid: o.sid, level: o.speaking.level, active: true })) });
    }
  }

  _resume(ws, claims, participantSid) {
    this.stats.resumes += 1;
    const room = this.rooms.get(claims.room);
    const p = room && room.participants.get(participantSid);
    if (!p || p.identity !== claims.identity || p.removed || this.refuseResumes > 0) {
      if (this.refuseResumes > 0) this.refuseResumes -= 1;
      const stranger = { ws };
      send(stranger, 'leave', { canReconnect: true, reason: DisconnectReason.STATE_MISMATCH, action: LeaveAction.RECONNECT });
      ws.close();
      return;
    }
    clearTimeout(p.resumeTimer);
    p.resumeTimer = null;
    if (p.ws && p.ws !== ws) p.ws.terminate();
    p.ws = ws;
    this._bind(ws, p);
    p.sync = null; // what the client says it holds, once it has resumed
    send(p, 'reconnect', { iceServers: [] });
    send(p, 'update', { participants: this._others(p).map((o) => this._info(o)) });
    // As the conferencing service does after a resume: the subscriber connection restarts its ICE.
    p.media.negotiate(true);
    if (this.leaveOnResume > 0) {
      this.leaveOnResume -= 1;
      send(p, 'leave', { canReconnect: true, reason: DisconnectReason.MIGRATION, action: LeaveAction.RESUME });
      ws.terminate();
    }
  }

  _media(p) {
    return new ParticipantMedia({
      onTrack: (mid, streamId, track) => this._published(p, mid, streamId, track),
      sendCandidate: (target, candidate) => send(p, 'trickle', {
        candidateInit: JSON.stringify(candidate.toJSON ? candidate.toJSON() : candidate),
        target: target === 'publisher' ? SignalTarget.PUBLISHER : SignalTarget.SUBSCRIBER,
      }),
      sendOffer: (description, midToTrackId) => send(p, 'offer', { type: 'offer', sdp: description.sdp, midToTrackId }),
    });
  }

  _bind(ws, p) {
    ws.on('message', (data, isBinary) => {
      if (!isBinary || ws !== p.ws) return;
      let request;
      try {
        request = SignalRequest.fromBinary(new Uint8Array(data));
      } catch {
        return;
      }
      this._handle(p, request.message).catch((err) => process.stderr.write(`conference: ${err.message}\n`));
    });
    ws.on('close', () => {
      if (ws !== p.ws || p.removed) return;
      p.ws = null;
      // The participant stays for a while, media and all, so that its client can resume.
      p.resumeTimer = setTimeout(() => this._remove(p, DisconnectReason.SIGNAL_CLOSE), RESUME_WINDOW_MS);
    });
  }

  async _handle(p, { case: kase, value }) {
    if (p.removed) return;
    switch (kase) {
      case 'offer': {
        p.midToTrackId = { ...p.midToTrackId, ...value.midToTrackId };
        const answer = await p.media.answerPublisher({ type: 'offer', sdp: value.sdp });
        send(p, 'answer', { type: 'answer', sdp: answer.sdp, id: value.id });
        return;
      }
      case 'answer':
        await p.media.negotiation.answered({ type: 'answer', sdp: value.sdp });
        return;
      case 'trickle': {
        let init;
        try {
          init = JSON.parse(value.candidateInit);
        } catch {
          return;
        }
        if (!init || typeof init.candidate !== 'string' || !init.candidate) return;
        await p.media.addCandidate(value.target === SignalTarget.PUBLISHER ? 'publisher' : 'subscriber', init).catch(() => {});
        return;
      }
      case 'addTrack': {
        if (value.type !== TrackType.AUDIO || !value.cid || p.pending.has(value.cid)) return;
        if (this.ignoreAddTracks > 0) {
          this.ignoreAddTracks -= 1;
          return;
        }
        const info = {
          sid: sid('TR'), type: TrackType.AUDIO, name: value.name || 'microphone', muted: value.muted,
          source: value.source || TrackSource.MICROPHONE, mimeType: 'audio/opus', stream: value.stream,
        };
        p.pending.set(value.cid, info);
        send(p, 'trackPublished', { cid: value.cid, track: info });
        return;
      }
      case 'mute': {
        const track = p.tracks.get(value.sid);
        if (!track) return;
        track.info.muted = value.muted;
        track.forwarded.silenced = value.muted || p.globalMuted;
        this._announce(p);
        return;
      }
      case 'trackSetting':
        for (const trackSid of value.trackSids) await p.media.setEnabled(trackSid, !value.disabled).catch(() => {});
        return;
      case 'leave':
        this._remove(p, DisconnectReason.CLIENT_INITIATED);
        return;
      case 'syncState': {
        // A resumed client's state: its subscriber's last offer and answer, the tracks it
        // publishes and those it receives no longer.
        p.sync = {
          answer: Boolean(value.answer && value.answer.sdp), offer: Boolean(value.offer && value.offer.sdp),
          publishTracks: value.publishTracks.map((t) => (t.track ? t.track.sid : '')),
          disabled: [...value.trackSidsDisabled],
        };
        for (const trackSid of value.trackSidsDisabled) await p.media.setEnabled(trackSid, false).catch(() => {});
        return;
      }
      case 'simulate':
        if (value.scenario.case === 'migration' && p.ws) {
          send(p, 'leave', { canReconnect: true, reason: DisconnectReason.MIGRATION, action: LeaveAction.RESUME });
          p.ws.terminate();
        }
        return;
      case 'ping':
        send(p, 'pong', BigInt(Date.now()));
        return;
      case 'pingReq':
        send(p, 'pongResp', { lastPingTimestamp: value.timestamp, timestamp: BigInt(Date.now()) });
        return;
      default:
    }
  }

  _published(p, mid, streamId, track) {
    if (p.removed || track.kind !== 'audio') {
      track.stop();
      return;
    }
    let cid = (mid && p.midToTrackId[mid]) || streamId;
    if (!p.pending.has(cid)) cid = p.pending.keys().next().value;
    const info = cid && p.pending.get(cid);
    if (!info) return;
    p.pending.delete(cid);
    info.mid = mid || '';
    const forwarded = new ForwardedAudio(track);
    forwarded.silenced = info.muted || p.globalMuted;
    p.tracks.set(info.sid, { info, forwarded });
    this._announce(p);
    for (const other of this._others(p)) {
      other.media.subscribe(info.sid, `${p.sid}|${info.sid}`, forwarded);
      other.media.negotiate();
    }
  }

  _subscribeToRoom(p) {
    let any = false;
    for (const other of this._others(p)) {
      for (const [trackSid, track] of other.tracks) {
        p.media.subscribe(trackSid, `${other.sid}|${trackSid}`, track.forwarded);
        any = true;
      }
    }
    if (any) p.media.negotiate();
  }

  _unsubscribeFromRoom(p) {
    for (const other of this._others(p)) {
      for (const trackSid of other.tracks.keys()) p.media.unsubscribe(trackSid);
      for (const trackSid of p.tracks.keys()) other.media.unsubscribe(trackSid);
      other.media.negotiate();
    }
    p.media.negotiate();
  }

  /** Ends a participant: its client is told why (unless it left itself), the others see it go. */
  _remove(p, reason) {
    if (p.removed) return;
    p.removed = true;
    clearTimeout(p.resumeTimer);
    this._announce(p, State.DISCONNECTED);
    for (const other of this._others(p)) {
      for (const trackSid of p.tracks.keys()) other.media.unsubscribe(trackSid);
      other.media.negotiate();
    }
    p.room.participants.delete(p.sid);
    if (reason !== DisconnectReason.CLIENT_INITIATED) {
      send(p, 'leave', { canReconnect: false, reason, action: LeaveAction.DISCONNECT });
    }
    if (p.ws) p.ws.close();
    p.ws = null;
    for (const track of p.tracks.values()) track.forwarded.stop();
    p.media.close();
    this._dropRoomIfEmpty(p.room);
  }

  _reportSpeakers(room) {
    const changed = [];
    for (const p of room.participants.values()) {
      let level = 0;
      for (const track of p.tracks.values()) if (!track.forwarded.silenced) level = Math.max(level, track.forwarded.level);
      const active = level >= SPEAKING_LEVEL;
      const was = p.speaking;
      if (active !== was.active || (active && Math.abs(level - was.level) >= 0.05)) {
        p.speaking = { active, level: active ? level : 0 };
        changed.push({ sid: p.sid, level: p.speaking.level, active });
      }
    }
    if (changed.length === 0) return;
    for (const p of room.participants.values()) send(p, 'speakersChanged', { speakers: changed });
  }

  _reportQuality(room) {
    const updates = [...room.participants.values()].map((p) => ({
      participantSid: p.sid, quality: p.ws || p.bot ? ConnectionQuality.EXCELLENT : ConnectionQuality.LOST, score: p.ws || p.bot ? 4.5 : 0,
    }));
    for (const p of room.participants.values()) send(p, 'connectionQuality', { updates });
  }

  _find(identity, roomName) {
    for (const room of this.rooms.values()) {
      if (roomName && room.name !== roomName) continue;
      for (const p of room.participants.values()) if (p.identity === identity && !p.ghost) return p;
    }
    return null;
  }

  /** The service moved a member: its participant goes to the target room with a token for it. */
  async move(identity, fromRoom, toRoom) {
    const p = this._find(identity, fromRoom);
    if (!p) return false;
    this._announce(p, State.DISCONNECTED);
    this._unsubscribeFromRoom(p);
    const old = p.room;
    old.participants.delete(p.sid);
    this._dropRoomIfEmpty(old);
    const room = this._replaceIdentity(toRoom, identity);
    p.room = room;
    room.participants.set(p.sid, p);
    send(p, 'roomMoved', {
      room: this._roomInfo(room), token: await issueToken({ identity, room: toRoom, name: p.name }),
      participant: this._info(p), otherParticipants: this._others(p).map((o) => this._info(o)),
    });
    this._announce(p);
    for (const other of this._others(p)) {
      for (const [trackSid, track] of p.tracks) other.media.subscribe(trackSid, `${p.sid}|${trackSid}`, track.forwarded);
      other.media.negotiate();
    }
    this._subscribeToRoom(p);
    return true;
  }

  /**
   * A participant of the server's own in `roomName`, without a signal connection: with a frequency
   * it sends a tone (a speaker for tests that listen, and for benchmarks that need many), else
   * nothing.
   */
  addBot(roomName, identity, frequency) {
    const room = this._replaceIdentity(roomName, identity);
    const p = {
      sid: sid('PA'), identity, name: identity, room, ws: null, state: State.ACTIVE, joinedAt: Date.now(),
      tracks: new Map(), bot: true, speaking: { active: false, level: 0 }, globalMuted: false, removed: false,
      resumeTimer: null, media: { subscribe() {}, unsubscribe() {}, negotiate() {}, async setEnabled() {}, close() {} },
    };
    room.participants.set(p.sid, p);
    if (frequency > 0) {
      const info = {
        sid: sid('TR'), type: TrackType.AUDIO, name: 'microphone', muted: false, source: TrackSource.MICROPHONE,
        mimeType: 'audio/opus',
      };
      p.tracks.set(info.sid, { info, forwarded: new ToneAudio(frequency) });
    }
    this._announce(p);
    for (const other of this._others(p)) {
      for (const [trackSid, track] of p.tracks) other.media.subscribe(trackSid, `${p.sid}|${trackSid}`, track.forwarded);
      other.media.negotiate();
    }
    return p;
  }

  /** What a hostile server sends a participant: sizes and counts far beyond what a room holds. */
  hostile(p, kind) {
    const long = (n) => 'x'.repeat(n);
    const participant = (i, tracks = 1, identity = `hostile-${i}`) => ({
      sid: `PA_hostile_${i}`, identity, name: identity, state: State.ACTIVE,
      tracks: Array.from({ length: tracks }, (_, t) => ({ sid: `TR_hostile_${i}_${t}`, type: TrackType.AUDIO, muted: false })),
    });
    switch (kind) {
      case 'participants': // far more participants than a room holds
        send(p, 'update', { participants: Array.from({ length: 1500 }, (_, i) => participant(i)) });
        return 1500;
      case 'tracks': // one participant with thousands of audio tracks
        send(p, 'update', { participants: [participant('tracks', 8000)] });
        return 8000;
      case 'speakers': // speakers nobody knows, a new crowd each time
        for (let round = 0; round < 8; round++) {
          send(p, 'speakersChanged', {
            speakers: Array.from({ length: 20000 }, (_, i) => ({ sid: `PA_ghost_${round}_${i}`, level: 0.9, active: true })),
          });
        }
        return 160000;
      case 'mids': // an offer mapping thousands of media sections that do not exist, repeatedly
        for (let round = 0; round < 8; round++) {
          const midToTrackId = {};
          for (let i = 0; i < 10000; i++) midToTrackId[`m${round}_${i}`] = `TR_ghost_${round}_${i}`;
          send(p, 'offer', { type: 'offer', sdp: 'v=0\r\n', midToTrackId });
        }
        return 80000;
      case 'early-candidates': { // candidates for a connection this client never described (it publishes nothing)
        const candidate = 'candidate:1 1 udp 2122260223 10.0.0.1 40000 typ host';
        return this._flood(p, 'trickle', {
          candidateInit: JSON.stringify({ candidate, sdpMid: '0', sdpMLineIndex: 0 }), target: SignalTarget.PUBLISHER,
        }, 100000);
      }
      case 'offers': { // subscriber offers (the last real one again) far faster than any client answers them
        const last = p.media.subscriber.localDescription;
        return this._flood(p, 'offer', { type: 'offer', sdp: last ? last.sdp : 'v=0\r\n', midToTrackId: {} }, 2000);
      }
      case 'texts': // an identity, a room name, a refreshed token and a candidate far longer than any real one
        send(p, 'update', { participants: [participant('long', 1, long(100000))] });
        send(p, 'refreshToken', long(100000));
        send(p, 'trickle', { candidateInit: JSON.stringify({ candidate: `candidate:${long(100000)}` }), target: SignalTarget.SUBSCRIBER });
        send(p, 'roomMoved', { room: { sid: 'RM_hostile', name: long(100000) }, token: long(100000), participant: this._info(p), otherParticipants: [] });
        return 4;
      default:
        throw new Error(`Unknown hostile message "${kind}".`);
    }
  }

  /**
   * One message sent up to `times` times (encoded once), about 256 KiB on each turn of the event
   * loop: the rest of the service goes on meanwhile (its other answers, the bots' media), and the
   * flood stops as soon as the client has left, which is heard between two turns. Sent in one go,
   * 100,000 messages froze the whole service for seconds on a loaded machine, long after the
   * client had gone. Resolves to the number sent.
   */
  async _flood(p, kase, value, times) {
    const ws = p.ws;
    if (!ws || ws.readyState !== 1) return 0;
    const bytes = new SignalResponse({ message: { case: kase, value } }).toBinary();
    const perTurn = Math.max(1, Math.floor(FLOOD_BYTES_PER_TURN / bytes.length));
    let sent = 0;
    while (sent < times && ws.readyState === 1) {
      const batch = Math.min(perTurn, times - sent);
      for (let i = 0; i < batch; i++) ws.send(bytes);
      sent += batch;
      await new Promise((resolve) => setImmediate(resolve));
    }
    return sent;
  }

  /** The service's global mute: the member's tracks are muted at its client and nothing of them is passed on. */
  mute(identity, roomName, muted) {
    const p = this._find(identity, roomName);
    if (!p) return false;
    p.globalMuted = muted;
    for (const track of p.tracks.values()) {
      track.forwarded.silenced = muted || track.info.muted;
      if (muted) {
        track.info.muted = true;
        send(p, 'mute', { sid: track.info.sid, muted: true });
      }
    }
    this._announce(p);
    return true;
  }

  /** Whether a participant of `identity` is in `roomName`: connected, resuming, or a bot. */
  present(identity, roomName) {
    return this._find(identity, roomName) !== null;
  }

  participants() {
    return [...this.rooms.values()].map((room) => ({
      name: room.name,
      participants: [...room.participants.values()].map((p) => ({
        identity: p.identity, sid: p.sid, signalConnected: Boolean(p.ws), ghost: Boolean(p.ghost), bot: Boolean(p.bot),
        tracks: [...p.tracks.values()].map((t) => ({ sid: t.info.sid, muted: t.info.muted, level: levelOf(t) })),
        synced: p.sync || null,
        // What the server passes on to this participant: the audio of every other one.
        hearing: this._others(p).filter((o) => !o.ghost).map((o) => ({
          identity: o.identity, level: Math.max(0, ...[...o.tracks.values()].map(levelOf)),
        })),
      })),
    }));
  }

  /** Control actions of the tests (POST /__control/conference/<action>). */
  async control(action, body) {
    switch (action) {
      case 'participants':
        return { rooms: this.participants() };
      case 'drop': {
        const p = this._find(body.identity, body.room);
        if (p && p.ws) p.ws.terminate();
        return { dropped: Boolean(p) };
      }
      case 'close-room': {
        const room = this.rooms.get(body.room);
        for (const p of room ? [...room.participants.values()] : []) this._remove(p, DisconnectReason.ROOM_DELETED);
        return { closed: Boolean(room) };
      }
      case 'refuse-tokens':
        this.refuseJoins = Number.isInteger(body.times) ? body.times : 1;
        return { refusing: this.refuseJoins };
      case 'token': // a token of this server's own, for a participant no member stands behind
        if (typeof body.room !== 'string' || typeof body.identity !== 'string') throw new Error('A token needs a room and an identity.');
        return { token: await issueToken({ identity: body.identity, room: body.room, name: body.identity }) };
      case 'bot': {
        if (typeof body.room !== 'string' || typeof body.identity !== 'string') throw new Error('A bot needs a room and an identity.');
        const p = this.addBot(body.room, body.identity, Number.isFinite(body.frequency) ? body.frequency : 0);
        return { sid: p.sid };
      }
      case 'silence': { // a bot stops or resumes its tone
        const p = this._find(body.identity, body.room);
        for (const track of p && p.bot ? p.tracks.values() : []) track.forwarded.silenced = body.silenced !== false;
        return { silenced: Boolean(p && p.bot) };
      }
      case 'remove': {
        const p = this._find(body.identity, body.room);
        if (p) this._remove(p, DisconnectReason.PARTICIPANT_REMOVED);
        return { removed: Boolean(p) };
      }
      case 'hostile': {
        const p = this._find(body.identity, body.room);
        if (!p || !p.ws) return { sent: 0 };
        return { sent: await this.hostile(p, body.kind) };
      }
      case 'refuse-resumes':
        this.refuseResumes = Number.isInteger(body.times) ? body.times : 1;
        return { refusing: this.refuseResumes };
      case 'break-joins':
        this.breakJoins = Number.isInteger(body.times) ? body.times : 1;
        return { breaking: this.breakJoins };
      case 'ignore-add-tracks':
        this.ignoreAddTracks = Number.isInteger(body.times) ? body.times : 1;
        return { ignoring: this.ignoreAddTracks };
      case 'leave-on-resume':
        this.leaveOnResume = Number.isInteger(body.times) ? body.times : 1;
        return { leaving: this.leaveOnResume };
      case 'stats':
        return { ...this.stats };
      case 'duplicate': {
        // A second connection of the same identity: the first is told so and ends.
        const p = this._find(body.identity, body.room);
        if (!p) return { duplicated: false };
        const room = p.room;
        this._remove(p, DisconnectReason.DUPLICATE_IDENTITY);
        const ghost = {
          sid: sid('PA'), identity: body.identity, name: '', room, ws: null, state: State.ACTIVE, joinedAt: Date.now(),
          tracks: new Map(), ghost: true, speaking: { active: false, level: 0 }, removed: false,
          media: { subscribe() {}, unsubscribe() {}, negotiate() {}, close() {} },
        };
        this._room(room.name).participants.set(ghost.sid, ghost);
        return { duplicated: true };
      }
      default:
        throw new Error(`Unknown conference control action "${action}".`);
    }
  }

  reset() {
    for (const room of [...this.rooms.values()]) {
      for (const p of [...room.participants.values()]) {
        if (p.ghost) room.participants.delete(p.sid);
        else this._remove(p, DisconnectReason.SERVER_SHUTDOWN);
      }
      this._dropRoomIfEmpty(room);
    }
    this.refuseJoins = 0;
    this.refuseResumes = 0;
    this.breakJoins = 0;
    this.leaveOnResume = 0;
    this.ignoreAddTracks = 0;
    this.stats = { joins: 0, resumes: 0 };
    this.refusedTokens.clear();
  }

  close() {
    this.reset();
    this.wss.close();
  }
}

module.exports = { Conference };
