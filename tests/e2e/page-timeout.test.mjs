// A service that answers its health check but never its page: the page's load is given up
// after its time-out and the user is told, instead of a spinner that turns for ever.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { activateAction, transientWindows, windows } from './lib/session.mjs';
import { accessible, bundle, startSession, stopSession, waitFor } from './lib/fixture.mjs';

let session;
after(() => stopSession(session));

// Serves its page only while the file "serve-page-once" is in the home folder, once, and
// records that the page's image was fetched (the load is about to finish); holds every other
// request without answer.
const hangingService = `
import http from 'node:http';
import { existsSync, rmSync, writeFileSync } from 'node:fs';
const once = process.env.HOME + '/serve-page-once';
const held = [];
http.createServer((request, response) => {
  if (request.url.startsWith('/healthz')) {
    response.setHeader('content-type', 'application/json');
    response.end(JSON.stringify({ app: 'emro-durable-app', ready: true }));
    return;
  }
  if (request.url === '/' && existsSync(once)) {
    rmSync(once);
    response.setHeader('content-type', 'text/html');
    response.end('<!doctype html><title>Once</title><img src="/served-image">');
    return;
  }
  if (request.url === '/served-image') {
    writeFileSync(process.env.HOME + '/served-image', '');
    response.statusCode = 204;
    response.end();
    return;
  }
  held.push(response);
}).listen(Number(process.env.EMRO_DURABLE_PORT), '127.0.0.1');
`;

const launcherLog = join(process.env.HOME, 'Library/Logs/Orvex/launcher.log');
const failedLoads = () => (existsSync(launcherLog) ? readFileSync(launcherLog, 'utf8') : '')
  .split('\n').filter((line) => /could not be reached/.test(line));

test('a page that never loads ends in the load error dialog after the time-out', { timeout: 300000 }, async () => {
  const hanging = join(process.env.HOME, 'Hanging', 'Orvex.app');
  execFileSync('mkdir', ['-p', join(process.env.HOME, 'Hanging')]);
  execFileSync('cp', ['-a', bundle, hanging]);
  writeFileSync(join(hanging, 'Contents/Resources/service/server.mjs'), hangingService);
  // Accessible, so that the dialog can be read as a screen reader reads it.
  session = await startSession([], { bundlePath: hanging, env: accessible });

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
  const [dialog] = await waitFor('the dialog on the accessibility bus', async () => {
    const shown = await session.desktop.dialogs();
    return shown.length ? shown : undefined;
  }, { timeout: 30000 });
  assert.deepEqual(dialog.texts, ['Orvex could not load',
    `The local Orvex service could not be reached. Try again. See ${launcherLog}.`, 'Retry', 'Cancel'],
  JSON.stringify(dialog));
  assert.equal(session.orvex.process.exitCode, null);
});

test('a reload that never loads ends the same way after the time-out', { timeout: 300000 }, async () => {
  // The page is served once: the start sequence that the reload runs (the service is taken
  // as down after the failed load) loads it.
  const served = join(process.env.HOME, 'served-image');
  writeFileSync(join(process.env.HOME, 'serve-page-once'), '');
  await activateAction('reloadWindow');
  await waitFor('the page loaded once', () => existsSync(served), { timeout: 90000, interval: 500 });
  await new Promise((resolve) => setTimeout(resolve, 2000));
  const before = failedLoads().length;

  // Now shown and the service ready, the reload loads the same page again, which hangs.
  const reloaded = Date.now();
  await activateAction('reloadWindow');
  await waitFor('the reload given up', () => failedLoads().length > before, { timeout: 180000, interval: 1000 });
  const givenUp = Date.parse(failedLoads().at(-1).split(' ')[0]);
  // The log's stamps are whole seconds.
  assert.ok(givenUp - reloaded >= 58000, `given up ${givenUp - reloaded} ms after the reload`);
  assert.equal(session.orvex.process.exitCode, null);
});
