// The same round trips as vantrel_socketio_bench, through the npm socket.io-client package, as
// the reference figure: the same warm-up, then acknowledgements with one and with 32 emits in
// flight, and bounces with one in flight. One line: "reference acks1=<n/s> acks32=<n/s> bounces1=<n/s>"
// with the CPU microseconds per round trip of this process (cpu_...) and of the service (srv_...).
//   node reference_round_trip.mjs <port> [round trips, default 2000] [warm-up, default 500]
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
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
// CPU microseconds of the service's process so far (VANTREL_BENCH_SERVER_PID), 0 without one.
const ticksPerSecond = Number(execFileSync('getconf', ['CLK_TCK']).toString().trim()) || 100;
function serverCpuUs() {
  const pid = process.env.VANTREL_BENCH_SERVER_PID;
  if (!pid) return 0;
  try {
    const text = readFileSync(`/proc/${pid}/stat`, 'latin1');
    const fields = text.slice(text.lastIndexOf(')') + 2).split(' ');
    return ((Number(fields[11]) + Number(fields[12])) * 1e6) / ticksPerSecond;
  } catch {
    return 0;
  }
}
const figures = {};
async function measure(name, work) {
  const cpu = process.cpuUsage();
  const server = serverCpuUs();
  const started = process.hrtime.bigint();
  await work();
  figures[name] = Math.round(count / (Number(process.hrtime.bigint() - started) / 1e9));
  const used = process.cpuUsage(cpu);
  figures[`cpu_${name}`] = ((used.user + used.system) / count).toFixed(1);
  figures[`srv_${name}`] = ((serverCpuUs() - server) / count).toFixed(1);
}

await acknowledged(warmUp);
await bounced(warmUp);
await measure('acks1', () => acknowledged(count));
await measure('acks32', () => acknowledgedConcurrently(count));
await measure('bounces1', () => bounced(count));
console.log(`reference ${Object.entries(figures).map(([k, v]) => `${k}=${v}`).join(' ')}`);
clearTimeout(guard);
socket.close();
