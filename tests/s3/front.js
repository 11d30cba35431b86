'use strict';
// A loopback S3 server for the tests: s3rver on an inner port, behind a front that decodes
// aws-chunked request bodies. Over plain HTTP restic (minio-go) streams uploads in that encoding, and
// s3rver 3.7.1 would store the chunk headers and signatures as part of the object.
//
//   node front.js --directory DIR [--port N] [--bucket NAME]... [--access-key ID:SECRET]...
//                 [--exit-with-stdin] [--lock-api URL]
//
// Port 0 (the default) takes a free port. Buckets named are made at the start; clients may make more.
// Each --access-key is accepted beside s3rver's own key; any other key id is refused ("Access
// Denied"). When listening, one JSON line goes to standard output:
//   {"endpoint":"http://127.0.0.1:PORT","accessKeyId":"S3RVER","secretAccessKey":"S3RVER","buckets":[...]}
// The server ends on SIGTERM or SIGINT, and with --exit-with-stdin also when standard input closes
// (the starting process has gone).
//
// With --lock-api the front also stands in for R2's bucket lock: a delete of an object that an enabled
// lock rule covers is refused (403 AccessDenied). The rules are read at each delete from the Cloudflare
// API at URL (a test's fake), for the account the request's host names (<32 hex>.r2.cloudflarestorage.com),
// with the token in S3_FRONT_LOCK_TOKEN. Each refusal writes {"refused":"<bucket>/<key>"} as a line.

const http = require('http');
const { Transform } = require('stream');
const S3rver = require('s3rver');
const { DUMMY_ACCOUNT } = require('s3rver/lib/models/account');

const HOST = '127.0.0.1';
// s3rver's own account: it checks the access key id, not version 4 signatures.
const ACCESS_KEY_ID = 'S3RVER';
const SECRET_ACCESS_KEY = 'S3RVER';
const MAX_LINE = 8192;

function parseArguments(argv) {
  const options = { directory: '', port: 0, buckets: [], accessKeys: [], exitWithStdin: false, lockApi: '' };
  for (let i = 0; i < argv.length; ++i) {
    const value = () => {
      if (i + 1 >= argv.length) throw new Error(`${argv[i]} needs a value`);
      return argv[++i];
    };
    switch (argv[i]) {
      case '--lock-api':
        options.lockApi = value();
        break;
      case '--directory':
        options.directory = value();
        break;
      case '--port':
        options.port = Number(value());
        if (!Number.isInteger(options.port) || options.port < 0 || options.port > 65535)
          throw new Error('--port needs a number from 0 to 65535');
        break;
      case '--bucket':
        options.buckets.push(value());
        break;
      case '--access-key': {
        const pair = value();
        const colon = pair.indexOf(':');
        if (colon <= 0) throw new Error('--access-key needs ID:SECRET');
        options.accessKeys.push([pair.slice(0, colon), pair.slice(colon + 1)]);
        break;
      }
      case '--exit-with-stdin':
        options.exitWithStdin = true;
        break;
      default:
        throw new Error(`unknown argument ${argv[i]}`);
    }
  }
  if (!options.directory) throw new Error('--directory is required');
  return options;
}

// Decodes an aws-chunked body: chunks of "<hex size>[;extensions]\r\n<data>\r\n", ended by a chunk of
// size 0 and optional trailer lines up to an empty line. Signed and unsigned forms alike; the chunk
// signatures are dropped unchecked, as s3rver checks no version 4 signature either.
class ChunkDecoder extends Transform {
  constructor(expectedLength) {
    super();
    this.expected = expectedLength;
    this.decoded = 0;
    this.state = 'size';
    this.line = Buffer.alloc(0);
    this.left = 0;
  }

  // Takes bytes up to and including the next LF; gives the line without its CRLF, or null when the
  // piece ends first (the line goes on in the next piece).
  takeLine(chunk, at) {
    const end = chunk.indexOf(0x0a, at);
    const stop = end < 0 ? chunk.length : end + 1;
    this.line = Buffer.concat([this.line, chunk.subarray(at, stop)]);
    if (this.line.length > MAX_LINE) throw new Error('chunk header line too long');
    if (end < 0) return { line: null, next: stop };
    if (this.line.length < 2 || this.line[this.line.length - 2] !== 0x0d)
      throw new Error('chunk line without CRLF');
    const line = this.line.subarray(0, this.line.length - 2).toString('latin1');
    this.line = Buffer.alloc(0);
    return { line, next: stop };
  }

  _transform(chunk, encoding, done) {
    try {
      let at = 0;
      while (at < chunk.length) {
        if (this.state === 'data') {
          const n = Math.min(this.left, chunk.length - at);
          this.push(chunk.subarray(at, at + n));
          this.decoded += n;
          this.left -= n;
          at += n;
          if (this.left === 0) this.state = 'data-end';
          continue;
        }
        const { line, next } = this.takeLine(chunk, at);
        at = next;
        if (line === null) break;
        if (this.state === 'data-end') {
          if (line !== '') throw new Error('chunk data longer than its size');
          this.state = 'size';
        } else if (this.state === 'size') {
          const size = line.split(';')[0].trim();
          if (!/^[0-9a-fA-F]{1,13}$/.test(size)) throw new Error('malformed chunk size');
          this.left = parseInt(size, 16);
          this.state = this.left === 0 ? 'trailer' : 'data';
        } else if (this.state === 'trailer') {
          if (line === '') this.state = 'done';
        } else if (this.state === 'done') {
          if (line !== '') throw new Error('data after the last chunk');
        }
      }
      done();
    } catch (error) {
      done(error);
    }
  }

  _flush(done) {
    // Some clients end the body right after the last chunk's header line.
    const ended = this.state === 'done' || (this.state === 'trailer' && this.line.length === 0);
    if (!ended) return done(new Error('body ends inside a chunk'));
    if (this.expected !== undefined && this.decoded !== this.expected)
      return done(new Error(`decoded ${this.decoded} bytes, ${this.expected} announced`));
    done();
  }
}

const HOP_BY_HOP = ['connection', 'keep-alive', 'proxy-connection', 'transfer-encoding', 'te', 'upgrade', 'expect'];

function isAwsChunked(headers) {
  const encodings = (headers['content-encoding'] || '').split(',').map(s => s.trim().toLowerCase());
  const sha = headers['x-amz-content-sha256'] || '';
  return encodings.includes('aws-chunked') || sha.startsWith('STREAMING-');
}

function s3Error(res, status, code, message) {
  if (res.headersSent) return res.destroy();
  const body =
    '<?xml version="1.0" encoding="UTF-8"?>\n' +
    `<Error><Code>${code}</Code><Message>${message.replace(/[<&>]/g, '')}</Message></Error>`;
  res.writeHead(status, { 'content-type': 'application/xml', 'content-length': Buffer.byteLength(body) });
  res.end(body);
}

// The enabled lock rules of the bucket, as the Cloudflare API gives them; none when it does not answer.
function lockRules(api, account, bucket) {
  return new Promise(resolve => {
    const url = new URL(`/client/v4/accounts/${account}/r2/buckets/${encodeURIComponent(bucket)}/lock`, api);
    const token = process.env.S3_FRONT_LOCK_TOKEN || '';
    const request = http.get(url, { headers: { authorization: `Bearer ${token}` } }, answer => {
      let text = '';
      answer.setEncoding('utf8');
      answer.on('data', piece => (text += piece));
      answer.on('end', () => {
        try {
          const rules = JSON.parse(text).result.rules;
          resolve(Array.isArray(rules) ? rules.filter(rule => rule && rule.enabled === true) : []);
        } catch {
          resolve([]);
        }
      });
    });
    request.on('error', () => resolve([]));
  });
}

// What the request would delete under a lock rule: a single delete of a covered key, or any
// multi-object delete in a bucket with rules. Null when nothing.
async function refusedByLock(api, req) {
  const deleting = req.method === 'DELETE' || (req.method === 'POST' && /[?&]delete(=|&|$)/.test(req.url));
  if (!api || !deleting) return null;
  const account = (req.headers.host || '').split(':')[0].split('.')[0];
  if (!/^[0-9a-f]{32}$/.test(account)) return null;
  const path = req.url.split('?')[0].replace(/^\/+/, '');
  const slash = path.indexOf('/');
  const bucket = decodeURIComponent(slash < 0 ? path : path.slice(0, slash));
  const key = slash < 0 ? '' : decodeURIComponent(path.slice(slash + 1));
  if (!bucket) return null;
  const rules = await lockRules(api, account, bucket);
  if (req.method === 'POST') return rules.length ? `${bucket}/?delete` : null;
  const covered = rules.some(rule => typeof rule.prefix === 'string' && key.startsWith(rule.prefix));
  return covered ? `${bucket}/${key}` : null;
}

function forward(inner, agent, lockApi) {
  return async (req, res) => {
    const refused = await refusedByLock(lockApi, req).catch(() => null);
    if (refused) {
      process.stdout.write(JSON.stringify({ refused }) + '\n');
      req.resume();
      return s3Error(res, 403, 'AccessDenied', 'the object is under a bucket lock');
    }
    const headers = { ...req.headers };
    for (const name of HOP_BY_HOP) delete headers[name];
    let body = req;
    if (isAwsChunked(req.headers)) {
      const announced = req.headers['x-amz-decoded-content-length'];
      const expected = announced === undefined ? undefined : Number(announced);
      if (expected !== undefined && !(Number.isSafeInteger(expected) && expected >= 0))
        return s3Error(res, 400, 'InvalidArgument', 'x-amz-decoded-content-length is not a length');
      const rest = (headers['content-encoding'] || '')
        .split(',')
        .map(s => s.trim())
        .filter(s => s && s.toLowerCase() !== 'aws-chunked');
      if (rest.length) headers['content-encoding'] = rest.join(',');
      else delete headers['content-encoding'];
      delete headers['x-amz-decoded-content-length'];
      delete headers['x-amz-trailer'];
      headers['x-amz-content-sha256'] = 'UNSIGNED-PAYLOAD';
      if (expected !== undefined) headers['content-length'] = String(expected);
      else delete headers['content-length'];
      const decoder = new ChunkDecoder(expected);
      req.pipe(decoder);
      body = decoder;
    }

    const upstream = http.request({ host: HOST, port: inner, method: req.method, path: req.url, headers, agent });
    upstream.on('response', answer => {
      res.writeHead(answer.statusCode, answer.statusMessage, answer.headers);
      answer.pipe(res);
    });
    upstream.on('error', error => s3Error(res, 502, 'InternalError', String(error.message)));
    body.on('error', error => {
      upstream.destroy();
      s3Error(res, 400, 'IncompleteBody', String(error.message));
    });
    req.on('aborted', () => upstream.destroy());
    body.pipe(upstream);
  };
}

async function main() {
  const options = parseArguments(process.argv.slice(2));
  for (const [id, secret] of options.accessKeys) DUMMY_ACCOUNT.createKeyPair(id, secret);
  const server = new S3rver({
    address: HOST,
    port: 0,
    silent: true,
    directory: options.directory,
    // Path-style only: a host name mapped to loopback (an R2 account's, say) is not a bucket name.
    vhostBuckets: false,
    configureBuckets: options.buckets.map(name => ({ name })),
  });
  const inner = (await server.run()).port;
  const agent = new http.Agent({ keepAlive: true });
  const front = http.createServer(forward(inner, agent, options.lockApi));
  // restic keeps idle connections; let it.
  front.keepAliveTimeout = 60000;
  await new Promise((resolve, reject) => {
    front.once('error', reject);
    front.listen(options.port, HOST, resolve);
  });
  const stop = () => {
    front.close();
    agent.destroy();
    server.close().finally(() => process.exit(0));
    setTimeout(() => process.exit(0), 2000).unref();
  };
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
  if (options.exitWithStdin) {
    process.stdin.on('end', stop);
    process.stdin.on('error', stop);
    process.stdin.resume();
  }
  process.stdout.write(
    JSON.stringify({
      endpoint: `http://${HOST}:${front.address().port}`,
      accessKeyId: ACCESS_KEY_ID,
      secretAccessKey: SECRET_ACCESS_KEY,
      buckets: options.buckets,
    }) + '\n',
  );
}

main().catch(error => {
  process.stderr.write(`s3 front: ${error.message}\n`);
  process.exit(1);
});
