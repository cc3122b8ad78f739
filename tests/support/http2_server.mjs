#!/usr/bin/env node
// A scripted HTTPS server for tests that speaks HTTP/2 only: the counterpart of
// https_server.py, with the same command line, script and record file (see there).
// "reason", "chunked" and "raw" have no meaning over HTTP/2 and are ignored.
import fs from 'node:fs';
import http2 from 'node:http2';
import process from 'node:process';

function option(name, fallback) {
  const at = process.argv.indexOf(`--${name}`);
  return at >= 0 ? process.argv[at + 1] : fallback;
}

const script = JSON.parse(fs.readFileSync(option('script'), 'utf8'));
const recordFile = option('record');
const counters = new Map();

function record(entry) {
  fs.appendFileSync(recordFile, `${JSON.stringify(entry)}\n`);
}

function answerFor(path) {
  const key = path in script ? path : path.split('?')[0];
  const entry = script[key];
  if (entry === undefined) return { status: 404 };
  if (!Array.isArray(entry)) return entry;
  const n = counters.get(key) ?? 0;
  counters.set(key, n + 1);
  return entry[Math.min(n, entry.length - 1)];
}

function bodyOf(answer, base) {
  if ('body_base64' in answer) return Buffer.from(answer.body_base64, 'base64');
  if ('body_file' in answer) return fs.readFileSync(answer.body_file);
  return Buffer.from((answer.body ?? '').replaceAll('{base}', base), 'utf8');
}

function serve(stream, head, body, base) {
  const path = head[':path'];
  record({
    method: head[':method'],
    path,
    headers: Object.entries(head).filter(([k]) => !k.startsWith(':')).map(([k, v]) => [k, String(v)]),
    body_hex: body.toString('hex'),
  });
  const answer = answerFor(path);
  const payload = bodyOf(answer, base);
  const status = answer.status ?? ('redirect' in answer ? 302 : 200);
  const headers = { ':status': status };
  let pairs = answer.headers ?? [];
  if (!Array.isArray(pairs)) pairs = Object.entries(pairs);
  for (const [k, v] of pairs) headers[k.toLowerCase()] = String(v).replaceAll('{base}', base);
  if ('redirect' in answer) headers.location = answer.redirect.replaceAll('{base}', base);
  const holds = answer.hold_body || answer.endless;
  if (!holds && status !== 204 && status !== 304 && !('content-length' in headers))
    headers['content-length'] = String(payload.length);
  const closedByClient = () => record({ event: 'closed_by_client', path });

  setTimeout(() => {
    if (stream.destroyed) return;
    for (const code of answer.interim ?? []) stream.additionalHeaders({ ':status': code });
    stream.respond(headers, { endStream: status === 204 || status === 304 });
    if (answer.hold_body) {
      stream.on('close', closedByClient);
    } else if (answer.endless) {
      stream.on('close', closedByClient);
      // One piece per turn of the event loop, so that the client's reset or close is
      // heard between pieces however fast the pieces are taken.
      const more = () => {
        if (stream.destroyed) return;
        if (stream.write(payload)) setImmediate(more);
        else stream.once('drain', more);
      };
      more();
    } else if (answer.close_mid_body) {
      stream.write(payload.subarray(0, Math.floor(payload.length / 2)), () =>
        stream.close(http2.constants.NGHTTP2_INTERNAL_ERROR),
      );
    } else if (status !== 204 && status !== 304) {
      stream.end(payload);
    }
  }, (answer.delay ?? 0) * 1000);
}

const server = http2.createSecureServer({
  cert: fs.readFileSync(option('cert')),
  key: fs.readFileSync(option('key')),
  allowHTTP1: false,
});
server.on('stream', (stream, head) => {
  const chunks = [];
  stream.on('data', (c) => chunks.push(c));
  stream.on('end', () => serve(stream, head, Buffer.concat(chunks), `https://127.0.0.1:${server.address().port}`));
  stream.on('error', () => {});
});
server.on('sessionError', () => {});

server.listen(Number(option('port', '0')), '127.0.0.1', () => {
  process.stdout.write(`${server.address().port}\n`);
});
// Ends when the test process closes our standard input (or dies).
process.stdin.on('data', () => {});
process.stdin.on('end', () => process.exit(0));
