'use strict';
// The release download origin for the updater's tests: an https server on a free loopback port,
// with a certificate the test generated. Routes are set and the request log is read over stdin and
// stdout, one JSON object a line:
//   {"id":1,"op":"route","path":"/x","status":200,"file":"/tmp/a","text":"...","json":{...},
//    "headers":{...},"noLength":true,"chunkSize":65536,"chunkDelayMs":0,"answerDelayMs":0}
//   {"id":2,"op":"requests"}   {"id":3,"op":"reset"}
// Every answer is {"id":n,"ok":true,...}. The first line written is "RELEASE_ORIGIN_PORT=<port>".
// The process ends when stdin closes.

const fs = require('node:fs');
const https = require('node:https');
const readline = require('node:readline');

function argument(name) {
  const index = process.argv.indexOf(name);
  return index >= 0 ? process.argv[index + 1] : undefined;
}

const routes = new Map();
let requests = [];

function bodyOf(route) {
  if (route.file !== undefined) return fs.readFileSync(route.file);
  if (route.json !== undefined) return Buffer.from(JSON.stringify(route.json));
  return Buffer.from(route.text ?? '');
}

async function answer(request, response) {
  const path = request.url.split('?')[0];
  requests.push({ method: request.method, path, url: request.url, headers: request.headers });
  const route = routes.get(path);
  if (!route) {
    response.writeHead(404, { 'content-type': 'text/plain' });
    response.end('not found');
    return;
  }
  if (route.answerDelayMs) await new Promise((resolve) => setTimeout(resolve, route.answerDelayMs));
  const body = bodyOf(route);
  const headers = { 'content-type': route.json !== undefined ? 'application/json' : 'application/octet-stream',
    ...(route.headers ?? {}) };
  if (!route.noLength) headers['content-length'] = String(body.length);
  response.writeHead(route.status ?? 200, headers);
  const chunkSize = route.chunkSize ?? 65536;
  for (let offset = 0; offset < body.length; offset += chunkSize) {
    if (!response.write(body.subarray(offset, offset + chunkSize))) {
      await new Promise((resolve) => response.once('drain', resolve));
    }
    if (route.chunkDelayMs) await new Promise((resolve) => setTimeout(resolve, route.chunkDelayMs));
  }
  response.end();
}

const server = https.createServer(
  { key: fs.readFileSync(argument('--key')), cert: fs.readFileSync(argument('--cert')) },
  (request, response) => {
    answer(request, response).catch(() => response.destroy());
  });

server.listen(0, '127.0.0.1', () => {
  process.stdout.write(`RELEASE_ORIGIN_PORT=${server.address().port}\n`);
});

const lines = readline.createInterface({ input: process.stdin });
lines.on('line', (line) => {
  let command;
  try {
    command = JSON.parse(line);
  } catch {
    return;
  }
  const reply = { id: command.id, ok: true };
  if (command.op === 'route') {
    routes.set(command.path, command);
  } else if (command.op === 'requests') {
    reply.requests = requests;
  } else if (command.op === 'reset') {
    routes.clear();
    requests = [];
  } else {
    reply.ok = false;
  }
  process.stdout.write(`${JSON.stringify(reply)}\n`);
});
lines.on('close', () => process.exit(0));
