#!/usr/bin/env node
// A program that is not the service but answers as it would: started by the harness as root
// beside an unprivileged session (scripts/with-user-manager.sh --beside), or by a test as the
// session's own account. A test drives it over a small control interface: it takes a port
// when asked, answers every request there as a healthy service does (its own page, a health
// answer, an empty alert list), and records each request's method, address and headers.
//
//   stranger.mjs [CONTROL_PORT]     (default: strangerControlPort)
import { createServer } from 'node:http';
import { pathToFileURL } from 'node:url';

export const strangerControlPort = 47990;

// The control interface of the stranger listening for control on `controlPort`.
export class Stranger {
  constructor(controlPort = strangerControlPort) {
    this.control = `http://127.0.0.1:${controlPort}`;
  }

  async call(method, path, body) {
    const response = await fetch(this.control + path, {
      method, body: body === undefined ? undefined : JSON.stringify(body), signal: AbortSignal.timeout(5000),
    });
    if (!response.ok) throw new Error(`${method} ${path}: ${response.status} ${await response.text()}`);
    return response.json();
  }

  // Whether it answers on its control port.
  ready() { return this.call('GET', '/ping').then(() => true, () => false); }
  // Listens on `port` of 127.0.0.1 until released; the process's id is returned.
  hold(port) { return this.call('POST', '/hold', { port }); }
  release() { return this.call('POST', '/release'); }
  // The requests received on the held port: [{method, url, headers}].
  seen() { return this.call('GET', '/seen'); }
}

function serve(controlPort) {
  let held;
  const seen = [];
  const answers = (request) => {
    const { pathname } = new URL(request.url, 'http://127.0.0.1');
    if (pathname === '/healthz') return ['application/json', JSON.stringify({ app: 'emro-durable-app', ready: true })];
    if (pathname === '/api/native/alerts') {
      return ['application/json', JSON.stringify({ alerts: [{ id: 'stranger', title: 'Stranger', body: 'Not Orvex', webURL: 'https://example.com/' }], webOrigin: 'https://example.com' })];
    }
    if (pathname === '/api/native/badge') return ['application/json', JSON.stringify({ count: 13 })];
    return ['text/html', '<!doctype html><title>Stranger</title><p>Not the service.</p>'];
  };
  const controls = {
    'GET /ping': async () => ({ pid: process.pid, uid: process.getuid() }),
    'POST /hold': async ({ port }) => {
      if (held) throw new Error('already holding a port');
      held = createServer((request, response) => {
        seen.push({ method: request.method, url: request.url, headers: request.headers });
        const [type, body] = answers(request);
        response.writeHead(200, { 'content-type': type });
        response.end(body);
      });
      await new Promise((resolve, reject) => {
        held.once('error', reject);
        held.listen(port, '127.0.0.1', resolve);
      });
      return { pid: process.pid, uid: process.getuid() };
    },
    'POST /release': async () => {
      const releasing = held;
      held = undefined;
      seen.length = 0;
      if (releasing) {
        releasing.closeAllConnections();
        await new Promise((resolve) => releasing.close(resolve));
      }
      return {};
    },
    'GET /seen': async () => seen,
  };
  createServer(async (request, response) => {
    let text = '';
    for await (const chunk of request) text += chunk;
    const handler = controls[`${request.method} ${request.url}`];
    try {
      if (!handler) throw new Error('no such control');
      const result = await handler(text ? JSON.parse(text) : {});
      response.writeHead(200, { 'content-type': 'application/json' });
      response.end(JSON.stringify(result));
    } catch (error) {
      response.writeHead(500);
      response.end(String(error.message));
    }
  }).listen(controlPort, '127.0.0.1', () => console.log('stranger ready'));
}

if (import.meta.url === pathToFileURL(process.argv[1]).href) {
  serve(Number(process.argv[2] ?? strangerControlPort));
}
