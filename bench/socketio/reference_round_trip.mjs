// The same round trips as vantrel_socketio_bench, through the npm socket.io-client package, as
// the reference figure: the same warm-up, then acknowledgements with one and with 32 emits in
// flight, and bounces with one in flight. One line: "reference acks1=<n/s> acks32=<n/s> bounces1=<n/s>".
//   node reference_round_trip.mjs <port> [round trips, default 2000] [warm-up, default 500]
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(path.join(here, '../../tests/service/package.json'));
const { io } = require('socket.io-client');

const IN_FLIGHT = 32;
const port = Number(process.argv[2]);
const count = Math.max(IN_FLIGHT, Number(process.argv[3] || 2000));
const warmUp = Math.max(0, Number(process.argv[4] ?? 500));
if (!Number.isInteger(port) || port <= 0) {
  console.error('usage: node reference_round_trip.mjs <port> [round trips] [warm-up]');
  process.exit(2);
}
const guard = setTimeout(() => {
  console.error('reference: gave up after 60 s');
  process.exit(1);
}, 60000);

const socket = io(`http://127.0.0.1:${port}/echo`, { transports: ['websocket'], reconnection: false });
await new Promise((resolve, reject) => {
  socket.once('connect', resolve);
  socket.once('connect_error', reject);
});
const payload = { seq: 0, text: '汀澜屿' };

async function acknowledged(n) {
  for (let i = 0; i < n; i++) await socket.timeout(5000).emitWithAck('echo', payload);
}
async function bounced(n) {
  for (let i = 0; i < n; i++) {
    const back = new Promise((resolve) => socket.once('bounced', resolve));
    socket.emit('bounce', payload);
    await back;
  }
}
async function acknowledgedConcurrently(n) {
  const workers = [];
  for (let k = 0; k < IN_FLIGHT; k++) workers.push(acknowledged(Math.floor(n / IN_FLIGHT) + (k < n % IN_FLIGHT ? 1 : 0)));
  await Promise.all(workers);
}
async function perSecond(work) {
  const started = process.hrtime.bigint();
  await work();
  return Math.round(count / (Number(process.hrtime.bigint() - started) / 1e9));
}

await acknowledged(warmUp);
await bounced(warmUp);
const acks1 = await perSecond(() => acknowledged(count));
const acks32 = await perSecond(() => acknowledgedConcurrently(count));
const bounces1 = await perSecond(() => bounced(count));
console.log(`reference acks1=${acks1} acks32=${acks32} bounces1=${bounces1}`);
clearTimeout(guard);
socket.close();
