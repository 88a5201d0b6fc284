// A window kept closed lets its page's web process go after the delay the user defaults set,
// and shows the page again when it is opened; a page that keeps state is kept.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { activateAction, descendantsNamed, gdbusCall, inWindow, waitForBrandMark, windows } from './lib/session.mjs';
import { plistXml } from './lib/agents.mjs';
import { bundle, lastBadge, startSession, stopSession, waitFor } from './lib/fixture.mjs';

const run = promisify(execFile);
const launcherLog = join(process.env.HOME, 'Library/Logs/Orvex/launcher.log');
const preferencesDirectory = join(process.env.XDG_CONFIG_HOME, 'orvex');
const releaseDelaySeconds = 3;
const letGo = "The hidden window's page was let go; it is loaded again when the window is shown.";
const kept = "The hidden window's page asks to keep its state; it is kept.";

let session;
before(async () => {
  mkdirSync(preferencesDirectory, { recursive: true });
  writeFileSync(join(preferencesDirectory, 'com.quorlan.orvex.plist'),
    plistXml({ OrvexHiddenPageReleaseSeconds: releaseDelaySeconds }));
  session = await startSession();
});
after(() => stopSession(session));

// The web engine's page processes under Orvex.
const webProcesses = () => descendantsNamed(session.orvex.process.pid, 'WebKitWebProces');

function logLines(line) {
  try {
    return readFileSync(launcherLog, 'utf8').split('\n').filter((entry) => entry.endsWith(` ${line}`)).length;
  } catch {
    return 0;
  }
}

async function closeWindow() {
  await activateAction('performClose');
  await waitFor('the window to hide', async () => (await windows('Orvex')).length === 0, { timeout: 30000 });
}

async function closeUntilLetGo() {
  const before = logLines(letGo);
  await closeWindow();
  await waitFor('the page to be let go', () => logLines(letGo) > before, { timeout: 60000 });
  await waitFor('no web process for the page', () => webProcesses().length === 0, { timeout: 30000 });
}

// The newest layout the page reported after `after`.
async function pageLayout(service, after) {
  return waitFor("the page's layout", async () => {
    const layouts = (await service.pageEvents(after)).filter((event) => event.type === 'layout');
    return layouts[layouts.length - 1]?.detail;
  }, { timeout: 60000 });
}

async function openAgain() {
  const second = spawn(join(bundle, 'Contents/MacOS/Orvex'), [], { stdio: 'ignore' });
  assert.equal(await new Promise((resolve) => second.on('exit', resolve)), 0);
  await waitFor('the window to show', async () => (await windows('Orvex')).length > 0, { timeout: 30000 });
}

test('the page loads in the window', async () => {
  const { service } = session;
  await service.waitForPageEvent('loaded', (detail) => detail.orvexNative === 'true', { timeout: 90000 });
  session.windowId = (await windows('Orvex'))[0];
  assert.ok(session.windowId);
  assert.ok(webProcesses().length > 0, 'the page has its web process');
});

test('a few seconds after closing, the web process is gone while the badge and notifications go on', async () => {
  const { service, desktop } = session;
  await closeUntilLetGo();
  await service.setBadge(6);
  await waitFor('the badge of 6 while released', () => lastBadge(desktop)?.count === 6, { timeout: 60000 });
  const seen = desktop.notifications().length;
  await service.raiseAlert({ title: 'While released' });
  await waitFor('the notification', () => desktop.notifications().slice(seen)
    .some((line) => line.summary === 'While released'), { timeout: 60000 });
  assert.equal(webProcesses().length, 0, 'nothing started the page again');
  assert.equal(await service.healthy(), true);
});

test('opening Orvex again shows the page: loaded, and drawn', async () => {
  const { service } = session;
  const after = await service.lastPageEvent();
  await openAgain();
  const loaded = await service.waitForPageEvent('loaded', (detail) => detail.orvexNative === 'true', { after, timeout: 60000 });
  assert.equal(loaded.detail.url, `${service.origin}/`, 'the page it showed');
  assert.ok(webProcesses().length > 0);
  await waitForBrandMark(session.windowId, await pageLayout(service, after));
});

test('a notification clicked while released shows its own page', async () => {
  const { service, desktop } = session;
  await closeUntilLetGo();
  const seen = desktop.notifications().length;
  const id = (await service.raiseAlert({ title: 'Open me' })).alerts[0].id;
  const notification = await waitFor('the notification', () => desktop.notifications().slice(seen)
    .find((line) => line.summary === 'Open me'), { timeout: 60000 });
  const after = await service.lastPageEvent();
  await gdbusCall('org.freedesktop.Notifications', '/org/freedesktop/Notifications',
    'com.quorlan.orvex.TestDesktop.Invoke', String(notification.id), 'default');
  const loaded = await service.waitForPageEvent('loaded', () => true, { after, timeout: 60000 });
  assert.equal(loaded.detail.url, `${service.origin}/?alert=${id}`);
  await waitForBrandMark(session.windowId, await pageLayout(service, after));
});

test('a page with a beforeunload handler is kept while the window is closed', async () => {
  const { service } = session;
  await service.configure({ keepStateOnLeave: true });
  let after = await service.lastPageEvent();
  await activateAction('reloadWindow');
  await service.waitForPageEvent('loaded', () => true, { after, timeout: 60000 });
  const layout = await pageLayout(service, after);
  // The engine asks about leaving only a page the user has used.
  const [x, y] = await inWindow(session.windowId, layout, [layout.viewport[0] / 2, layout.viewport[1] - 40]);
  await run('xdotool', ['mousemove', '--window', session.windowId, String(x), String(y), 'click', '1'], { timeout: 10000 });

  const before = logLines(letGo);
  await closeWindow();
  await waitFor('the page to be kept', () => logLines(kept) > 0, { timeout: 60000 });
  await new Promise((resolve) => setTimeout(resolve, (releaseDelaySeconds + 2) * 1000));
  assert.equal(logLines(letGo), before, 'never let go');
  assert.ok(webProcesses().length > 0, 'its web process lives');

  after = await service.lastPageEvent();
  await openAgain();
  await new Promise((resolve) => setTimeout(resolve, 3000));
  assert.deepEqual((await service.pageEvents(after)).filter((event) => event.type === 'loaded'), [],
    'shown as it was, not loaded again');
  await service.configure({ keepStateOnLeave: false });
});

test('Orvex quits cleanly', async () => {
  await session.orvex.quitCleanly();
});
