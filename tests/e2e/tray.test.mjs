// The status icon in the tray, as a tray (a stand-in watcher on the session's bus) sees it:
// announced when a tray is there and again when the tray restarts, nothing said without one,
// its properties and menu, and each menu entry doing what it says to the real user manager.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { mainPid } from './lib/agents.mjs';
import {
  Orvex, activateAction, hasOwner, jsonLines, servicePort, systemctl, systemctlState, windows,
} from './lib/session.mjs';
import { bundle, startSession, stopSession, waitFor } from './lib/fixture.mjs';

const run = promisify(execFile);
const watcherProgram = fileURLToPath(new URL('./lib/status-watcher.py', import.meta.url));
const itemProgram = fileURLToPath(new URL('./lib/status-item.py', import.meta.url));
const registrations = join(process.env.XDG_RUNTIME_DIR, 'status-watcher.jsonl');
const launcherLog = join(process.env.HOME, 'Library/Logs/Orvex/launcher.log');
const unit = 'com.quorlan.orvex.service.service';
const port = servicePort(bundle);
const running = `Background service running on port ${port}`;

let session;
let watcher;

// Debian's own interpreter, which has its GObject bindings (another python3 may come first).
async function startWatcher() {
  watcher = spawn('/usr/bin/python3', [watcherProgram, registrations], { stdio: 'inherit' });
  await waitFor('the stand-in tray', () => hasOwner('org.kde.StatusNotifierWatcher'), { timeout: 30000 });
}

async function stopWatcher() {
  const ended = new Promise((resolve) => watcher.once('exit', resolve));
  watcher.kill();
  await ended;
  await waitFor('the tray gone', async () => !(await hasOwner('org.kde.StatusNotifierWatcher')), { timeout: 30000 });
}

// The name Orvex announced its icon under, as the tray has it.
const itemName = () => `org.kde.StatusNotifierItem-${session.orvex.process.pid}-1`;

async function ask(...args) {
  const { stdout } = await run('/usr/bin/python3', [itemProgram, itemName(), ...args], { timeout: 30000 });
  return JSON.parse(stdout);
}

const properties = () => ask('properties');
// The menu as [id, label or '-', enabled].
async function menu() {
  const { layout } = await ask('layout');
  return layout.children.map(({ id, properties: entry }) =>
    [id, entry.type === 'separator' ? '-' : entry.label, entry.enabled !== false]);
}

// Waits until the icon's tool tip (title, text) satisfies `match`.
function toolTip(what, match, timeout = 60000) {
  return waitFor(what, async () => {
    const [, , title, text] = (await properties()).ToolTip;
    return match(title, text) ? { title, text } : undefined;
  }, { timeout });
}

const shown = async () => (await windows('Orvex')).length > 0;

before(async () => {
  session = await startSession();
  await waitFor('the service to answer', () => session.service.healthy(), { timeout: 120000 });
  await session.service.waitForPageEvent('loaded', () => true, { timeout: 120000 });
});

after(() => {
  stopSession(session);
  watcher?.kill();
});

test('without a tray nothing is announced and nothing is said; a tray that comes is told', { timeout: 120000 }, async () => {
  // A few rounds of the icon's timer with nobody to show it.
  await new Promise((resolve) => setTimeout(resolve, 5000));
  assert.equal(await hasOwner(itemName()), false, 'the icon is not on the bus');
  const said = `${session.orvex.output}\n${existsSync(launcherLog) ? readFileSync(launcherLog, 'utf8') : ''}`;
  assert.doesNotMatch(said, /tray|status icon|StatusNotifier|dbusmenu|GLib-GIO-(WARNING|CRITICAL)/i);

  await startWatcher();
  const [first] = await waitFor('the icon announced', () => jsonLines(registrations).length ? jsonLines(registrations) : undefined, { timeout: 30000 });
  assert.equal(first.service, itemName());
});

test('the icon tells the service is running, its port and the badge', { timeout: 120000 }, async () => {
  await toolTip('the running service in the tool tip', (title, text) => text === running);
  const shownNow = await properties();
  assert.equal(shownNow.Id, 'com.quorlan.orvex');
  assert.equal(shownNow.Category, 'ApplicationStatus');
  assert.equal(shownNow.Title, 'Orvex');
  assert.equal(shownNow.Status, 'Active');
  assert.equal(shownNow.IconName, 'com.quorlan.orvex');
  assert.equal(shownNow.ItemIsMenu, false);
  assert.equal(shownNow.Menu, '/MenuBar');

  await session.service.setBadge(3);
  await toolTip('the badge in the tool tip', (title) => title === 'Orvex (3)');
  await session.service.setBadge(0);
  await toolTip('no badge in the tool tip', (title) => title === 'Orvex');
});

test('the menu has its entries in order, the state as a line that cannot be clicked', async () => {
  assert.deepEqual(await menu(), [
    [1, 'Open Orvex', true],
    [2, running, false],
    [10, '-', true],
    [3, 'Restart the background service', true],
    [11, '-', true],
    [4, 'Quit Orvex', true],
    [5, 'Quit and stop the background service', true],
  ]);
});

test('a stopped service shows as stopped, and Restart brings it back with a new process', { timeout: 180000 }, async () => {
  await systemctl('stop', unit);
  await waitFor('the stopped icon', async () => (await properties()).IconName === 'process-stop', { timeout: 30000 });
  assert.equal((await menu())[1][1], 'Background service stopped');

  await ask('click', '3');
  const first = await waitFor('the service running again', async () => (await mainPid(unit)) || undefined, { timeout: 60000 });
  await toolTip('the running service again', (title, text) => text === running);
  assert.equal((await properties()).IconName, 'com.quorlan.orvex');

  // A restart of a running service: a new main process.
  await ask('click', '3');
  const second = await waitFor('a new main process', async () => {
    const pid = await mainPid(unit);
    return pid && pid !== first ? pid : undefined;
  }, { timeout: 60000 });
  // Restart does nothing more while the start sequence runs: its end is waited for.
  await toolTip('the start sequence done', (title, text) => text === running);

  // The application's own menu has the same command.
  await activateAction('restartService');
  try {
    await waitFor('another main process', async () => {
      const pid = await mainPid(unit);
      return pid && pid !== second ? pid : undefined;
    }, { timeout: 60000 });
  } catch (error) {
    error.message += `\n${session.orvex.output}\n${readFileSync(launcherLog, 'utf8')}`;
    throw error;
  }
  await toolTip('the running service after the restarts', (title, text) => text === running);
});

test('Open Orvex shows the closed window', { timeout: 60000 }, async () => {
  await waitFor('the window shown', shown, { timeout: 30000 });
  await activateAction('performClose');
  await waitFor('the window hidden', async () => !(await shown()), { timeout: 30000 });
  await ask('click', '1');
  await waitFor('the window shown again', shown, { timeout: 30000 });
});

test('a tray that restarts is told again', { timeout: 60000 }, async () => {
  const before = jsonLines(registrations).length;
  await stopWatcher();
  await startWatcher();
  const again = await waitFor('the icon announced again', () => jsonLines(registrations)[before], { timeout: 30000 });
  assert.equal(again.service, itemName());
  assert.equal((await properties()).Status, 'Active');
});

test('Quit and stop leaves the service inactive and Orvex gone; the next launch starts it', { timeout: 180000 }, async () => {
  await ask('click', '5');
  const ended = await Promise.race([
    session.orvex.exited,
    new Promise((resolve) => setTimeout(() => resolve(undefined), 60000)),
  ]);
  assert.deepEqual(ended, { code: 0, signal: null }, session.orvex.output);
  assert.equal(await systemctlState('is-active', unit), 'inactive');
  assert.equal(await systemctlState('is-enabled', unit), 'enabled');

  const next = new Orvex(bundle);
  try {
    await waitFor('the service started by the next launch', () => session.service.healthy(), { timeout: 120000 });
    assert.equal(await systemctlState('is-active', unit), 'active');
  } finally {
    await next.quitCleanly();
  }
});
