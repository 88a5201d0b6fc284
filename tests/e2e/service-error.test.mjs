// When the service does not come up: Orvex starts it again where it can, and otherwise says
// why in one dialog, as soon as the cause is visible.
import { test, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { Orvex, Service, activateAction, systemctl, systemctlState, transientWindows, windows } from './lib/session.mjs';
import { Desktop, accessible, bundle, waitFor } from './lib/fixture.mjs';

const run = promisify(execFile);
const unit = 'com.quorlan.orvex.service.service';
const launcherLog = join(process.env.HOME, 'Library/Logs/Orvex/launcher.log');

const desktop = new Desktop();
let orvex;
// Each test starts its own Orvex; one left running would receive the next test's launch.
afterEach(() => quitOrvex());
after(() => {
  orvex?.kill();
  desktop.stop();
});

function logText() {
  return existsSync(launcherLog) ? readFileSync(launcherLog, 'utf8') : '';
}

// The launcher log from here on.
function logMark() {
  const length = logText().length;
  return () => logText().slice(length);
}

async function unitProperty(name) {
  return (await systemctl('show', `--property=${name}`, '--value', '--', unit)).trim();
}

// Kills the service each time it comes back until the manager gives up on it.
async function failForGood() {
  await waitFor('the unit to fail for good', async () => {
    if ((await unitProperty('ActiveState')) === 'failed') return true;
    const pid = Number(await unitProperty('MainPID'));
    if (pid > 0) {
      try { process.kill(pid, 'SIGKILL'); } catch { /* already gone */ }
    }
    return false;
  }, { timeout: 120000, interval: 100 });
}

// The service error dialog: one window transient for the main window.
async function errorDialogs() {
  return transientWindows(await windows('Orvex'));
}

// The one dialog shown, attached to the main window, read as a screen reader reads it: the
// service error dialog's title, its message (the cause, then where the log is), its buttons.
async function errorDialog(cause) {
  const attached = await waitFor('the error dialog', async () => {
    const shown = await errorDialogs();
    return shown.length ? shown : undefined;
  }, { timeout: 30000 });
  assert.equal(attached.length, 1, 'one dialog, attached to the main window');
  const [dialog] = await waitFor('the dialog on the accessibility bus', async () => {
    const dialogs = await desktop.dialogs();
    return dialogs.length ? dialogs : undefined;
  }, { timeout: 30000 });
  const [title, message, ...rest] = dialog.texts;
  assert.equal(title, 'Orvex could not start', JSON.stringify(dialog));
  assert.ok(message.startsWith(cause), `${message}\ndoes not start with\n${cause}`);
  assert.ok(message.endsWith(`See ${launcherLog}.`), message);
  assert.deepEqual(rest.slice(-2), ['Retry', 'Quit']);
  return attached[0];
}

async function launch(bundlePath = bundle, { env = {} } = {}) {
  orvex = new Orvex(bundlePath, [], { env: { ...accessible, ...env } });
  return orvex;
}

async function quitOrvex() {
  if (!orvex) return;
  const quitting = orvex;
  orvex = undefined;
  await quitting.quitCleanly();
}

test('a port held by another program: the dialog and the log name it', async () => {
  await desktop.ready;
  const port = new URL(new Service(bundle).origin).port;
  const stranger = spawn(process.execPath, ['-e',
    `require('node:net').createServer().listen(${port}, '127.0.0.1', () => console.log('listening'))`],
  { stdio: ['ignore', 'pipe', 'inherit'] });
  try {
    await new Promise((resolve, reject) => {
      stranger.stdout.on('data', (chunk) => { if (String(chunk).includes('listening')) resolve(); });
      stranger.on('exit', (code) => reject(new Error(`the stranger ended (${code})`)));
    });
    const since = logMark();
    await launch();
    // The wait for the port lasts about 15 seconds.
    await waitFor('the held port in the launcher log', () => since().includes(`It is held by node (pid ${stranger.pid}).`),
      { timeout: 90000, interval: 500 });
    assert.match(since(), /Background service startup failed: The local port \d+ is still in use/);
    await errorDialog(`The local port ${port} is still in use after waiting for the previous service to stop. ` +
      `It is held by node (pid ${stranger.pid}).`);

    // Once the port is free, Retry brings the service up and loads its page.
    stranger.kill('SIGKILL');
    await new Promise((resolve) => stranger.on('exit', resolve));
    await desktop.pressDialogButton('Retry');
    await new Service(bundle).waitForPageEvent('loaded', (detail) => detail.orvexNative === 'true', { timeout: 120000 });
    assert.equal((await errorDialogs()).length, 0, 'the dialog is gone');
  } finally {
    stranger.kill('SIGKILL');
  }
});

test('a bundle without its runtime: the stop is reported at once, with its exit status, and no window is lost', async () => {
  const broken = join(process.env.HOME, 'Broken', 'Orvex.app');
  execFileSync('mkdir', ['-p', join(process.env.HOME, 'Broken')]);
  execFileSync('cp', ['-a', bundle, broken]);
  rmSync(join(broken, 'Contents/Resources/node/bin/node'));
  const since = logMark();
  await launch(broken);

  const stopped = 'The background service kept failing and was stopped: it exited with status 1.';
  await waitFor('the stop in the launcher log', () => since().includes(`Background service startup failed: ${stopped}`),
    { timeout: 120000, interval: 500 });
  assert.ok(!since().includes('did not become ready'), 'reported from the unit, not after the full health wait');
  // The dialog logs the message it shows, bare.
  assert.ok(since().split('\n').some((line) => line.endsWith(` ${stopped}`)), since());
  const dialog = await errorDialog(stopped);
  assert.equal(orvex.process.exitCode, null);

  // Escape dismisses the dialog; Orvex stays, window shown. (No window manager here: focus
  // the dialog directly.)
  execFileSync('xdotool', ['windowfocus', '--sync', dialog, 'key', 'Escape']);
  await waitFor('the dialog to close', async () => (await errorDialogs()).length === 0, { timeout: 30000 });
  assert.equal(orvex.process.exitCode, null, 'dismissing the dialog does not quit');
  assert.ok((await windows('Orvex')).length > 0, 'the window stays shown');

  // Reload tries again and fails the same way; Quit then ends Orvex cleanly.
  await activateAction('reloadWindow');
  await errorDialog(stopped);
  await desktop.pressDialogButton('Quit');
  const quitting = orvex;
  orvex = undefined;
  assert.deepEqual(await quitting.exited, { code: 0, signal: null });
});

test('a unit stopped by hand is started again by the next launch', async () => {
  const service = new Service(bundle);
  await launch();
  await waitFor('healthz', () => service.healthy(), { timeout: 90000 });
  await quitOrvex();

  await run('systemctl', ['--user', 'stop', unit], { timeout: 120000 });
  assert.equal(await unitProperty('ActiveState'), 'inactive');
  assert.equal(await service.healthy(), false);

  const since = logMark();
  await launch();
  // The service starts afresh, with no page events of its own yet.
  await service.waitForPageEvent('loaded', () => true, { timeout: 90000 });
  assert.ok(since().includes('The background service was stopped; starting it.'), since());
  assert.equal(await unitProperty('ActiveState'), 'active');
});

test('a unit past its start limit is cleared and started again by the next launch', async () => {
  const service = new Service(bundle);
  await failForGood();
  // Given up on: restarted several times, then left failed.
  assert.ok(Number(await unitProperty('NRestarts')) > 0);

  const since = logMark();
  await launch();
  await waitFor('healthz', () => service.healthy(), { timeout: 90000 });
  await waitFor('the restart in the launcher log',
    () => since().includes('The background service had failed; clearing its failed state and starting it.'), { timeout: 30000 });
  assert.equal(await unitProperty('ActiveState'), 'active');
});

test('a unit disabled by hand, then failed past its start limit, is registered and started again', async () => {
  const service = new Service(bundle);
  await launch();
  await waitFor('healthz', () => service.healthy(), { timeout: 90000 });
  await quitOrvex();
  // Disabled without --now: it runs on until it crashes for good.
  await run('systemctl', ['--user', 'disable', '--', unit], { timeout: 60000 });
  await failForGood();
  assert.equal(await unitProperty('UnitFileState'), 'disabled');

  const since = logMark();
  await launch();
  await waitFor('healthz', () => service.healthy(), { timeout: 90000 });
  assert.ok(since().includes('The background service is not registered and has stopped; registering it again.'), since());
  assert.equal(await errorDialogs().then((shown) => shown.length), 0, 'no error dialog');
  assert.equal(await unitProperty('ActiveState'), 'active');
  assert.equal(await unitProperty('UnitFileState'), 'enabled');
});

test('without a user manager: a plain message, and --unregister-service fails loudly', async () => {
  const elsewhere = mkdtempSync(join(process.env.HOME, 'runtime-'));
  // The session bus stays; only the user manager cannot be found.
  const env = { XDG_RUNTIME_DIR: elsewhere };
  const since = logMark();
  await launch(bundle, { env });
  await waitFor('the message in the launcher log', () => since().includes('none is running for this account'), { timeout: 60000 });
  assert.ok(since().includes('loginctl enable-linger'));
  assert.ok(!/org\.freedesktop\.systemd1|Failed to connect/.test(since()), since());
  await errorDialog('Orvex keeps its background service running through the systemd user session, but none is running for this account.');
  await quitOrvex();

  const { DISPLAY, WAYLAND_DISPLAY, ...withoutDisplay } = process.env;
  const unregister = await run(join(bundle, 'Contents/MacOS/Orvex'), ['--unregister-service'], {
    env: { ...withoutDisplay, ...env }, timeout: 60000,
  }).then(() => ({ code: 0 }), (error) => error);
  assert.notEqual(unregister.code, 0, 'a failure is not reported as success');
  assert.match(unregister.stderr, /none is running for this account/);
  // Nothing was unregistered behind the user's back.
  assert.equal((await systemctlState('is-enabled', unit)), 'enabled');
});
