// The headless `make run`: Orvex with the reference service in a private session, driven
// through a short demo, a screenshot saved and a summary printed.
//
//   node scripts/run-demo.mjs BUNDLE SCREENSHOT
//
// Runs inside scripts/with-user-manager.sh and scripts/headless-session.sh.
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { tmpdir } from 'node:os';
import {
  Orvex, Service, compositorWindows, displayBackend, hasOwner, screenshot, screenshotOnceDrawn, systemctl,
  systemctlState, waitFor, windows,
} from '../tests/e2e/lib/session.mjs';

const [bundle, screenshotPath] = process.argv.slice(2);
if (!bundle || !screenshotPath) {
  console.error('usage: run-demo.mjs BUNDLE SCREENSHOT');
  process.exit(2);
}

const started = [];
const step = (text) => console.log(`run: ${text}`);
const summary = [];
const report = (ok, text) => { summary.push(`${ok ? 'ok  ' : 'FAIL'} ${text}`); return ok; };
const attempt = async (what, work) => {
  try { return await work(); } catch (error) { step(`${what}: ${error.message}`); return undefined; }
};

function background(command, args, options = {}) {
  const child = spawn(command, args, { stdio: ['ignore', 'pipe', 'pipe'], ...options });
  started.push(child);
  return child;
}

const monitorLog = join(tmpdir(), `orvex-run-bus-${process.pid}.log`);
let orvex;
try {
  step('starting the notification server');
  if (displayBackend === 'wayland') {
    // notification-daemon draws with X alone; on Wayland the recording server of the
    // end-to-end tests answers instead (the bus monitor below shows what it was sent).
    if (!process.env.ORVEX_TEST_DESKTOP) throw new Error('no notification server for Wayland (ORVEX_TEST_DESKTOP)');
    background(process.env.ORVEX_TEST_DESKTOP, [mkdtempSync(join(tmpdir(), 'orvex-run-desktop-'))]);
  } else {
    background('/usr/lib/notification-daemon/notification-daemon', ['--replace']);
  }
  await waitFor('the notification server', () => hasOwner('org.freedesktop.Notifications'), { timeout: 30000 });

  // What Orvex says on the bus: its notifications and its launcher badge.
  const monitor = background('sh', ['-c', `exec dbus-monitor --session \
    "type='method_call',interface='org.freedesktop.Notifications',member='Notify'" \
    "type='signal',interface='com.canonical.Unity.LauncherEntry'" >"${monitorLog}"`]);
  await waitFor('the bus monitor', () => existsSync(monitorLog) && monitor.exitCode === null, { timeout: 10000 });
  const busLog = () => (existsSync(monitorLog) ? readFileSync(monitorLog, 'utf8') : '');

  step(`starting ${join(bundle, 'Contents/MacOS/Orvex')}`);
  orvex = new Orvex(bundle);
  const service = new Service(bundle);

  const registered = await attempt('registration', () => waitFor('the service to be registered',
    async () => (await systemctlState('is-enabled', 'com.quorlan.orvex.service.service')) === 'enabled', { timeout: 60000 }));
  report(Boolean(registered), 'the background service is registered with the user manager');
  const healthy = await attempt('health', () => waitFor('the service to answer healthz', () => service.healthy(), { timeout: 90000 }));
  report(Boolean(healthy), `the service is healthy at ${service.origin}/`);
  const loaded = await attempt('page', () => service.waitForPageEvent('loaded', (detail) => detail.orvexNative === 'true', { timeout: 90000 }));
  report(Boolean(loaded), `the page loaded inside Orvex (${loaded?.detail?.url ?? 'no page'})`);
  const shown = await attempt('window', () => waitFor('the Orvex window', async () => (await windows('Orvex')).length > 0, { timeout: 30000 }));
  report(Boolean(shown), 'the Orvex window is on screen');

  if (healthy) {
    step('raising an alert and setting the unread count to 3 in the service');
    await attempt('alert', () => service.raiseAlert({ title: 'Build finished', body: 'All durable jobs completed.' }));
    await attempt('badge', () => service.setBadge(3));
    const notified = await attempt('notification', () => waitFor('the notification', () => busLog().includes('string "Build finished"'), { timeout: 30000 }));
    report(Boolean(notified), 'the alert became a desktop notification ("Build finished")');
    const badge = await attempt('badge', () => waitFor('the badge', () => /int64 3/.test(busLog()), { timeout: 30000 }));
    report(Boolean(badge), 'the count became the launcher badge (3)');
  }

  // The page area below the title strip, away from where notifications appear; a Wayland
  // compositor places the window itself.
  const origin = displayBackend === 'wayland'
    ? (await attempt('window position', async () => (await compositorWindows()).find((window) => window.title === 'Orvex'))) ?? { x: 0, y: 0 }
    : { x: 0, y: 0 };
  const area = { x: Math.max(0, origin.x) + 40, y: Math.max(0, origin.y) + 80, width: 500, height: 400 };
  const drawn = await attempt('screenshot', () => screenshotOnceDrawn(screenshotPath, area));
  if (!drawn) await attempt('screenshot', () => screenshot(screenshotPath));
  report(Boolean(drawn), `the screenshot shows the page in the window: ${screenshotPath}`);

  step('quitting Orvex');
  const before = busLog().length;
  const exit = await attempt('quit', () => Promise.race([
    orvex.quit(), waitFor('Orvex to quit', () => orvex.process.exitCode !== null, { timeout: 30000 })]));
  report(Boolean(exit), 'Orvex quit through its Quit action');
  const cleared = await attempt('badge cleared', () => waitFor('the badge to clear',
    () => /boolean false/.test(busLog().slice(before)), { timeout: 10000 }));
  report(Boolean(cleared), 'quitting cleared the badge');
} catch (error) {
  report(false, error.message);
} finally {
  orvex?.kill();
  for (const child of started) {
    if (child.exitCode === null) child.kill('SIGTERM');
  }
}

console.log('\nrun: what happened');
for (const line of summary) console.log(`  ${line}`);
if (orvex && summary.some((line) => line.startsWith('FAIL'))) {
  console.log('\n--- Orvex output\n' + orvex.output.slice(-4000));
}
process.exit(summary.some((line) => line.startsWith('FAIL')) ? 1 : 0);
