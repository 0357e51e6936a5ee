#!/usr/bin/env node
// What one user sent the local service after an entry of its request log (GET /__control/requests):
// its socket.io handshakes (a reconnect each after the first), its writes (HTTP requests other than
// GET, HEAD and OPTIONS, and socket events that ask for an acknowledgement), and those writes that
// came more than once with the same content.
//
//   node tests/support/service_writes.mjs <service url> <access token> <after seq>
//   -> one line of JSON: {"seq":<last entry>,"handshakes":n,"writes":n,"events":{"<name>":n},"repeated":["<write>", ...]}

const [url, token, after] = process.argv.slice(2);
const since = Number(after) || 0;

const answer = await fetch(`${url}/__control/requests`);
const entries = (await answer.json()).data.filter((e) => e.seq > since);
const bearer = `Bearer ${token}`;
const sockets = new Set();
let handshakes = 0;
const writes = new Map(); // content -> count
const events = {};
for (const entry of entries) {
  if (entry.kind === 'socket.connect') {
    const auth = entry.auth || {};
    const headers = entry.headers || {};
    if (auth.token === token || headers.authorization === bearer || (entry.query || {}).token === token) {
      sockets.add(entry.socketId);
      if (!entry.refused) handshakes++;
    }
  } else if (entry.kind === 'socket.event' && sockets.has(entry.socketId)) {
    events[entry.event] = (events[entry.event] || 0) + 1;
    if (entry.ack) {
      const key = `${entry.namespace} ${entry.event} ${JSON.stringify(entry.args)}`;
      writes.set(key, (writes.get(key) || 0) + 1);
    }
  } else if (entry.kind === 'http' && (entry.headers || {}).authorization === bearer && !['GET', 'HEAD', 'OPTIONS'].includes(entry.method)) {
    const key = `${entry.method} ${entry.path} ${entry.bodyText || ''}`;
    writes.set(key, (writes.get(key) || 0) + 1);
  }
}
const repeated = [...writes].filter(([, count]) => count > 1).map(([key, count]) => `${count}x ${key.slice(0, 200)}`);
const total = [...writes.values()].reduce((sum, count) => sum + count, 0);
const last = entries.length ? entries[entries.length - 1].seq : since;
process.stdout.write(`${JSON.stringify({ seq: last, handshakes, writes: total, events, repeated })}\n`);
