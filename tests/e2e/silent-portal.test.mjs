// A desktop whose portal is installed but never comes up (its backend failed, so the portal
// stays "activating"): GTK would wait the bus's 25 s time-out for the desktop's settings
// before Orvex's window appears. Orvex asks the portal first, briefly, and runs without it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { gdbusCall, windows } from './lib/session.mjs';
import { startSession, stopSession, waitFor } from './lib/fixture.mjs';

const run = promisify(execFile);
const launcherLog = join(process.env.HOME, 'Library/Logs/Orvex/launcher.log');
const portalLine = /The desktop portal did not answer within 1000 ms; the window uses no portals this time\./g;

let session;
after(() => stopSession(session));

before(async () => {
  // A portal the session bus starts on demand whose program never takes its name: callers
  // wait, as they do for a portal whose backend failed. The bus's runtime folder of services
  // comes before the system's, where the real portal is.
  const services = join(process.env.XDG_RUNTIME_DIR, 'dbus-1/services');
  mkdirSync(services, { recursive: true });
  writeFileSync(join(services, 'org.freedesktop.portal.Desktop.service'), [
    '[D-BUS Service]', 'Name=org.freedesktop.portal.Desktop', 'Exec=/bin/sleep 600', '',
  ].join('\n'));
  await gdbusCall('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus.ReloadConfig');
});

test('a portal that never answers does not hold up the window', { timeout: 300000 }, async () => {
  const started = Date.now();
  session = await startSession();
  const launcherLines = () => (existsSync(launcherLog) ? readFileSync(launcherLog, 'utf8') : '');
  const logs = () => `launcher log:\n${launcherLines()}\nOrvex:\n${session.orvex.output}`;
  await waitFor('the Orvex window', async () => (await windows('Orvex')).length > 0, { timeout: 120000 })
    .catch((error) => { throw new Error(`${error.message}\n${logs()}`); });
  const shown = Date.now() - started;
  // GTK alone waits 25 s for the portal before its window shows; a start without that wait
  // takes a few seconds even on a busy machine.
  assert.ok(shown < 15000, `the window appeared ${shown} ms after the launch\n${logs()}`);
  assert.equal(launcherLines().match(portalLine)?.length, 1, `the launcher log says so once\n${logs()}`);

  // The stand-in is silent indeed: the same question still goes unanswered.
  await assert.rejects(run('gdbus', ['call', '--session', '--timeout', '2', '--dest', 'org.freedesktop.portal.Desktop',
    '--object-path', '/org/freedesktop/portal/desktop', '--method', 'org.freedesktop.portal.Settings.Read',
    'org.freedesktop.appearance', 'color-scheme'], { timeout: 30000 }), /Timeout/);
  assert.equal(session.orvex.process.exitCode, null);
});
