'use strict';
// A WebSocket and socket.io peer over TLS for the client's wss tests, with certificates the test
// generated. Three listeners on free ports:
//   trusted   127.0.0.1, --cert/--key (a leaf for 127.0.0.1 and localhost)
//   misnamed  127.0.0.2, the same leaf: its name is not the address the client asked for
//   foreign   127.0.0.1, --foreign-cert/--foreign-key (issued by an authority the client lacks)
// Each WebSocket path is one behaviour:
//   /echo        every message back as it came, text as text and binary as binary
//   /burst?n=N   N small texts "0".."N-1" written at once; once the N answers are in, one text
//                "answers:<count>:<in order|out of order>"
//   /ping        a ping "are you there"; its pong's payload comes back as the text "pong:<payload>"
//   /close       the text "bye", then a close with 4000 "going"
//   /hello       the text "hello" at once
// socket.io listens on /socket.io/ (websocket only), namespace "/tls": it emits "hello" on
// connection and acknowledges "echo" with its arguments.
// The first line written is "TLS_WEB_SOCKET_PEER_PORTS=<trusted>,<misnamed>,<foreign>"; then, when a
// WebSocket closes, "closed <path> <code> <reason>". The process ends when stdin closes.

const fs = require('node:fs');
const https = require('node:https');
const { WebSocketServer } = require('ws');
const { Server } = require('socket.io');

function argument(name) {
  const index = process.argv.indexOf(name);
  if (index < 0) throw new Error(`missing ${name}`);
  return process.argv[index + 1];
}

const trustedTls = { cert: fs.readFileSync(argument('--cert')), key: fs.readFileSync(argument('--key')) };
const foreignTls = { cert: fs.readFileSync(argument('--foreign-cert')), key: fs.readFileSync(argument('--foreign-key')) };

const webSockets = new WebSocketServer({ noServer: true, maxPayload: 4 << 20 });

function behave(ws, url) {
  const path = url.pathname;
  ws.on('close', (code, reason) => process.stdout.write(`closed ${path} ${code} ${reason.toString()}\n`));
  if (path === '/echo') {
    ws.on('message', (data, isBinary) => ws.send(data, { binary: isBinary }));
  } else if (path === '/burst') {
    const count = Number(url.searchParams.get('n'));
    const answers = [];
    ws.on('message', (data) => {
      answers.push(data.toString());
      if (answers.length === count) {
        const inOrder = answers.every((answer, i) => answer === `answer:${i}`);
        ws.send(`answers:${answers.length}:${inOrder ? 'in order' : 'out of order'}`);
      }
    });
    for (let i = 0; i < count; ++i) ws.send(String(i));
  } else if (path === '/ping') {
    ws.on('pong', (data) => ws.send(`pong:${data.toString()}`));
    ws.ping('are you there');
  } else if (path === '/close') {
    ws.send('bye');
    ws.close(4000, 'going');
  } else if (path === '/hello') {
    ws.send('hello');
  } else {
    ws.close(4004, 'no such path');
  }
}

function serve(tls) {
  const server = https.createServer(tls, (request, response) => {
    if (request.url.startsWith('/socket.io/')) return; // socket.io answers those
    response.writeHead(404);
    response.end();
  });
  server.on('upgrade', (request, socket, head) => {
    const url = new URL(request.url, 'https://peer');
    if (url.pathname.startsWith('/socket.io/')) return;
    webSockets.handleUpgrade(request, socket, head, (ws) => behave(ws, url));
  });
  const io = new Server(server, { transports: ['websocket'], destroyUpgrade: false });
  io.of('/tls').on('connection', (socket) => {
    socket.on('echo', (...args) => {
      const ack = args.pop();
      if (typeof ack === 'function') ack(...args);
    });
    socket.emit('hello', { over: 'wss' });
  });
  return server;
}

function listen(server, host) {
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, host, () => resolve(server.address().port));
  });
}

(async () => {
  const ports = [
    await listen(serve(trustedTls), '127.0.0.1'),
    await listen(serve(trustedTls), '127.0.0.2'),
    await listen(serve(foreignTls), '127.0.0.1'),
  ];
  process.stdout.write(`TLS_WEB_SOCKET_PEER_PORTS=${ports.join(',')}\n`);
})().catch((error) => {
  process.stderr.write(`tls_web_socket_peer: ${error.message}\n`);
  process.exit(1);
});

process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
