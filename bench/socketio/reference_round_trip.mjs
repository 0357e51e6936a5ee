// The same round trips as vantrel_socketio_bench, through the npm socket.io-client package, as
// the reference figure.   node reference_round_trip.mjs <port> [round trips, default 2000]
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(path.join(here, '../../tests/service/package.json'));
const { io } = require('socket.io-client');

const port = Number(process.argv[2]);
const count = Math.max(1, Number(process.argv[3] || 2000));
if (!Number.isInteger(port) || port <= 0) {
  console.error('usage: node reference_round_trip.mjs <port> [round trips]');
  process.exit(2);
}
const guard = setTimeout(() => {
  console.error('reference: gave up after 30 s');
  process.exit(1);
}, 30000);

const socket = io(`http://127.0.0.1:${port}/echo`, { transports: ['websocket'], reconnection: false });
await new Promise((resolve, reject) => {
  socket.once('connect', resolve);
  socket.once('connect_error', reject);
});
const payload = { seq: 0, text: '汀澜屿' };

let started = process.hrtime.bigint();
for (let i = 0; i < count; i++) await socket.timeout(5000).emitWithAck('echo', payload);
const ackSeconds = Number(process.hrtime.bigint() - started) / 1e9;

started = process.hrtime.bigint();
for (let i = 0; i < count; i++) {
  const back = new Promise((resolve) => socket.once('bounced', resolve));
  socket.emit('bounce', payload);
  await back;
}
const bounceSeconds = Number(process.hrtime.bigint() - started) / 1e9;

console.log(`reference (socket.io-client): ${count} echo acks ${Math.round(count / ackSeconds)}/s, ${count} bounces ${Math.round(count / bounceSeconds)}/s`);
clearTimeout(guard);
socket.close();
