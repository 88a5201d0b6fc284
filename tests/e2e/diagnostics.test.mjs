// `Orvex --diagnostics` beside a running Orvex in a private session, run the way a user would
// run it from a terminal without a display: what the report says about a healthy service,
// and that the service's token never appears in it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { appendFileSync } from 'node:fs';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { activateAction, systemctl } from './lib/session.mjs';
import { bundle, startSession, stopSession, waitFor } from './lib/fixture.mjs';

const run = promisify(execFile);

let session;
before(async () => { session = await startSession(); });
after(() => stopSession(session));

async function diagnostics() {
  const env = { ...process.env };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  // Rejects on any exit status but 0.
  const { stdout } = await run(join(bundle, 'Contents/MacOS/Orvex'), ['--diagnostics'], { env, timeout: 120000 });
  return stdout;
}

// The lines under a heading, without their indentation.
function section(report, heading) {
  const lines = report.split('\n');
  const start = lines.indexOf(heading);
  assert.notEqual(start, -1, `no section "${heading}" in:\n${report}`);
  const result = [];
  for (const line of lines.slice(start + 1)) {
    if (!line.startsWith(' ')) break;
    result.push(line.trim());
  }
  return result;
}

test('the report of a running service says it is registered, running, current and healthy', async () => {
  const { service } = session;
  await service.waitForPageEvent('loaded', (detail) => detail.orvexNative === 'true', { timeout: 90000 });
  const token = await waitFor('the session token', () => service.token(), { timeout: 30000 });
  appendFileSync(join(process.env.HOME, 'Library/Logs/Orvex/service.log'), `a request carried ${token} here\n`);

  const report = await diagnostics();
  assert.ok(!report.includes(token), 'the token is not in the report');

  const unit = section(report, 'Service unit');
  assert.ok(unit.includes('unit: com.quorlan.orvex.service.service'), unit.join('\n'));
  assert.ok(unit.includes('user manager: reachable'), unit.join('\n'));
  assert.ok(unit.some((line) => line.startsWith('unit file: enabled')), unit.join('\n'));
  assert.ok(unit.includes('active state: active (running)'), unit.join('\n'));
  assert.match(unit.find((line) => line.startsWith('main pid: ')), /^main pid: \d+$/);

  assert.ok(section(report, 'Loaded job').includes('classification: current (registered from this bundle)'), report);
  const port = section(report, 'Port');
  assert.deepEqual(port.slice(0, 2), [`port: ${new URL(service.origin).port}`, 'free: no, something holds it']);
  assert.match(port[2], /^holder: node \(pid \d+\), Orvex's own service at /);
  const health = section(report, 'Health check');
  assert.ok(health.includes('app: emro-durable-app (the Orvex service)'), health.join('\n'));
  assert.ok(health.includes('healthy: yes'), health.join('\n'));
  assert.deepEqual(section(report, 'Notification server').slice(0, 2), ['name: orvex-test-desktop', 'vendor: quorlan']);
  assert.ok(section(report, 'Notification server').includes('capabilities: actions, body, sound'));

  const serviceLog = section(report, 'Service log');
  assert.ok(serviceLog.includes('[a line was left out here because it held the session token]'), serviceLog.join('\n'));
  const versions = section(report, 'Versions');
  assert.match(versions.find((line) => line.startsWith('bundled runtime: ')), /^bundled runtime: v\d+\./);
  assert.match(versions.find((line) => line.startsWith('systemd: ')), /^systemd: systemd \d+/);
});

test("the Help menu's Copy Diagnostics puts the same report on the clipboard", async () => {
  const { service } = session;
  await activateAction('copyDiagnostics');
  const copied = await waitFor('the report on the clipboard', async () => {
    try {
      const { stdout } = await run('xclip', ['-o', '-selection', 'clipboard'], { timeout: 10000 });
      return stdout.startsWith('Orvex diagnostics, ') ? stdout : undefined;
    } catch {
      return undefined;
    }
  }, { timeout: 60000, interval: 500 });
  assert.ok(!copied.includes(service.token()), 'the token is not on the clipboard');
  assert.ok(section(copied, 'Service unit').includes('active state: active (running)'), copied);
  assert.ok(section(copied, 'Health check').includes('healthy: yes'), copied);
  assert.ok(section(copied, 'Notification server').includes('name: orvex-test-desktop'), copied);
});

test('a stopped service shows in the report as inactive and unhealthy', async () => {
  const { orvex } = session;
  assert.equal((await orvex.quit()).code, 0);
  await systemctl('stop', 'com.quorlan.orvex.service.service');
  const report = await diagnostics();
  const unit = section(report, 'Service unit');
  assert.ok(unit.includes('active state: inactive (dead)'), unit.join('\n'));
  assert.ok(unit.includes('main pid: none'), unit.join('\n'));
  assert.ok(unit.some((line) => /^last exit: (exited with status \d+|killed by signal SIG[A-Z]+)$/.test(line)), unit.join('\n'));
  assert.ok(section(report, 'Health check').includes('healthy: no'));
  assert.deepEqual(section(report, 'Port').slice(1), ['free: yes', 'holder: none listens on it']);
});

test('after --unregister-service the report leads with the unit as it is now: gone', async () => {
  const { DISPLAY, WAYLAND_DISPLAY, ...withoutDisplay } = process.env;
  const { stdout, stderr } = await run(join(bundle, 'Contents/MacOS/Orvex'), ['--unregister-service'], {
    env: withoutDisplay, timeout: 120000,
  });
  assert.equal(stdout, 'SMAppService status=0\n');
  assert.equal(stderr, 'Orvex: stopped the background service and removed its systemd user unit com.quorlan.orvex.service.service.\n');

  const report = await diagnostics();
  const lines = report.split('\n');
  assert.deepEqual(lines.slice(1, 3), ['', 'Service unit'], 'the unit leads the report');
  const unit = section(report, 'Service unit');
  assert.ok(unit.includes('load state: not-found'), unit.join('\n'));
  assert.ok(unit.includes('unit file: none'), unit.join('\n'));
  assert.ok(unit.includes('active state: inactive (dead)'), unit.join('\n'));
  assert.ok(unit.includes('look further: systemctl --user status com.quorlan.orvex.service.service'), unit.join('\n'));

  // Asked again, nothing is left to remove, and it says so.
  const again = await run(join(bundle, 'Contents/MacOS/Orvex'), ['--unregister-service'], { env: withoutDisplay, timeout: 120000 });
  assert.equal(again.stdout, 'SMAppService status=0\n');
  assert.match(again.stderr, /^Orvex: no background service was registered .*; nothing was removed\.\n$/);
});

test('without a display Orvex says what is wrong and that --diagnostics works without one', async () => {
  const { DISPLAY, WAYLAND_DISPLAY, ...withoutDisplay } = process.env;
  for (const [env, said] of [
    [withoutDisplay, 'neither DISPLAY nor WAYLAND_DISPLAY is set'],
    [{ ...withoutDisplay, DISPLAY: ':97' }, 'the display named by DISPLAY does not answer'],
  ]) {
    const failed = await run(join(bundle, 'Contents/MacOS/Orvex'), [], { env, timeout: 120000 })
      .then(() => ({ code: 0 }), (error) => error);
    assert.equal(failed.code, 1, said);
    assert.ok(failed.stderr.startsWith(`Orvex: cannot open a display: ${said}`), failed.stderr);
    assert.ok(failed.stderr.includes('"orvex --diagnostics" prints a report'), failed.stderr);
    assert.ok(!failed.stderr.includes('cannot open display:'), 'not only GTK\'s own words');
  }
  // As it says: the report needs no display.
  assert.ok((await diagnostics()).startsWith('Orvex diagnostics, '));
});
