// A service that answers its health check but never its page: the page's load is given up
// after its time-out and the user is told, instead of a spinner that turns for ever.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { transientWindows, windows } from './lib/session.mjs';
import { bundle, startSession, stopSession, waitFor } from './lib/fixture.mjs';

let session;
after(() => stopSession(session));

const hangingService = `
import http from 'node:http';
const held = [];
http.createServer((request, response) => {
  if (request.url.startsWith('/healthz')) {
    response.setHeader('content-type', 'application/json');
    response.end(JSON.stringify({ app: 'emro-durable-app', ready: true }));
    return;
  }
  held.push(response);
}).listen(Number(process.env.EMRO_DURABLE_PORT), '127.0.0.1');
`;

test('a page that never loads ends in the load error dialog after the time-out', { timeout: 300000 }, async () => {
  const hanging = join(process.env.HOME, 'Hanging', 'Orvex.app');
  execFileSync('mkdir', ['-p', join(process.env.HOME, 'Hanging')]);
  execFileSync('cp', ['-a', bundle, hanging]);
  writeFileSync(join(hanging, 'Contents/Resources/service/server.mjs'), hangingService);
  session = await startSession([], { bundlePath: hanging });

  const launcherLog = join(process.env.HOME, 'Library/Logs/Orvex/launcher.log');
  const logs = () => ['launcher.log', 'service.log']
    .map((name) => join(process.env.HOME, 'Library/Logs/Orvex', name))
    .filter((path) => existsSync(path))
    .map((path) => `${path}:\n${readFileSync(path, 'utf8')}`).join('\n') +
    `\nOrvex:\n${session.orvex.output}`;
  // The start sequence gives the page 60 s; only a failed page load logs this line.
  await waitFor('the load failure in the launcher log', () => existsSync(launcherLog) &&
    /could not be reached/.test(readFileSync(launcherLog, 'utf8')), { timeout: 180000, interval: 1000 })
    .catch((error) => { throw new Error(`${error.message}\n${logs()}`); });
  const lines = readFileSync(launcherLog, 'utf8');
  assert.doesNotMatch(lines, /startup failed/, 'the service itself started');
  // Given up at the time-out, not failed at once: a minute at least after the service's
  // registration (the health check comes between).
  const stamp = (pattern) => Date.parse(lines.split('\n').find((line) => pattern.test(line)).split(' ')[0]);
  assert.ok(stamp(/could not be reached/) - stamp(/SMAppService status=/) >= 59000, lines);
  const dialogs = await waitFor('the load error dialog', async () => {
    const transient = await transientWindows(await windows('Orvex'));
    return transient.length ? transient : undefined;
  }, { timeout: 30000 });
  assert.equal(dialogs.length, 1, 'one dialog, attached to the main window');
  assert.equal(session.orvex.process.exitCode, null);
});
