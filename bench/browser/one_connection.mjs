// Runtime.evaluate round trips per second over ONE DevTools WebSocket connection, each command
// waiting for its reply before the next is sent. Node built-ins only (a minimal client).
//   node one_connection.mjs ws://127.0.0.1:PORT/devtools/page/ID [seconds]
import net from 'node:net';
import crypto from 'node:crypto';

const [wsURL, secondsArg] = process.argv.slice(2);
if (!wsURL) {
  console.error('usage: node one_connection.mjs <ws url> [seconds]');
  process.exit(2);
}
const seconds = Number(secondsArg || 3);
const url = new URL(wsURL);

function frame(text) {
  const payload = Buffer.from(text);
  const key = crypto.randomBytes(4);
  let head;
  if (payload.length <= 125) head = Buffer.from([0x81, 0x80 | payload.length]);
  else if (payload.length <= 0xffff) head = Buffer.from([0x81, 0xfe, payload.length >> 8, payload.length & 0xff]);
  else throw new Error('message too long for this client');
  for (let i = 0; i < payload.length; i++) payload[i] ^= key[i % 4];
  return Buffer.concat([head, key, payload]);
}

const socket = net.connect(Number(url.port), url.hostname);
socket.setNoDelay(true);
let buf = Buffer.alloc(0);
let open = false;
let waiting = null;

socket.on('connect', () => {
  const key = crypto.randomBytes(16).toString('base64');
  socket.write(`GET ${url.pathname} HTTP/1.1\r\nHost: ${url.host}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n` +
               `Sec-WebSocket-Key: ${key}\r\nSec-WebSocket-Version: 13\r\n\r\n`);
});

socket.on('data', (chunk) => {
  buf = Buffer.concat([buf, chunk]);
  if (!open) {
    const end = buf.indexOf('\r\n\r\n');
    if (end < 0) return;
    if (!buf.subarray(0, end).toString().startsWith('HTTP/1.1 101')) throw new Error('handshake refused');
    buf = buf.subarray(end + 4);
    open = true;
    run();
  }
  for (;;) {
    if (buf.length < 2) return;
    let len = buf[1] & 0x7f;
    let off = 2;
    if (len === 126) { if (buf.length < 4) return; len = buf.readUInt16BE(2); off = 4; }
    else if (len === 127) { if (buf.length < 10) return; len = Number(buf.readBigUInt64BE(2)); off = 10; }
    if (buf.length < off + len) return;
    const opcode = buf[0] & 0x0f;
    const text = buf.subarray(off, off + len).toString();
    buf = buf.subarray(off + len);
    if (opcode === 1 && waiting) {
      const msg = JSON.parse(text);
      if (msg.id === waiting.id) { const w = waiting; waiting = null; w.resolve(msg); }
    }
  }
});

function evaluate(id, expression) {
  return new Promise((resolve) => {
    waiting = { id, resolve };
    socket.write(frame(JSON.stringify({ id, method: 'Runtime.evaluate', params: { expression, returnByValue: true } })));
  });
}

async function run() {
  let id = 0;
  for (let i = 0; i < 200; i++) await evaluate(++id, '1 + 1');  // warm-up
  const start = process.hrtime.bigint();
  const until = start + BigInt(Math.round(seconds * 1e9));
  let n = 0;
  while (process.hrtime.bigint() < until) {
    const reply = await evaluate(++id, `1 + ${n}`);
    if (reply.result.result.value !== 1 + n) throw new Error('wrong value');
    n++;
  }
  const took = Number(process.hrtime.bigint() - start) / 1e9;
  console.log(JSON.stringify({ roundTrips: n, seconds: took, perSecond: n / took }));
  socket.destroy();
}
