// A user's run of Orvex in a private desktop session, from the first launch to quitting.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import {
  activateAction, differingPixels, gdbusCall, inWindow, mapState, Orvex, screenshot, systemctl, systemctlState, transientWindows,
  waitForBrandMark, windows,
} from './lib/session.mjs';
import { Desktop, accessible, bundle, lastBadge, startSession, stopSession, waitFor } from './lib/fixture.mjs';

const run = promisify(execFile);
const sourceTree = fileURLToPath(new URL('../..', import.meta.url));
const launcherLog = join(process.env.HOME, 'Library/Logs/Orvex/launcher.log');

let session;
// Accessible, so that the alerts it shows can be read as a screen reader reads them.
before(async () => { session = await startSession([], { env: accessible }); });
after(() => stopSession(session));

const unit = 'com.quorlan.orvex.service.service';

// The newest layout the page reported after `after`, once it shows `view`.
async function pageLayout(service, view, after = 0) {
  return waitFor(`the page's layout of its ${view}`, async () => {
    const layouts = (await service.pageEvents(after)).filter((event) => event.type === 'layout');
    const last = layouts[layouts.length - 1];
    return last?.detail.view === view ? last.detail : undefined;
  }, { timeout: 60000 });
}

// Asks the page that is shown now for a settings section, through a second launch; answers
// the page's event. A page loaded meanwhile would answer only after its `loaded`.
async function openSettings(service, section) {
  const after = await service.lastPageEvent();
  const second = spawn(join(bundle, 'Contents/MacOS/Orvex'), [`orvex://settings/${section}`], { stdio: 'ignore' });
  assert.equal(await new Promise((resolve) => second.on('exit', resolve)), 0);
  return service.waitForPageEvent('open-settings', (detail) => detail.section === section, { after, timeout: 60000 });
}

// The pages served and loaded after `after`: whatever the shell loaded, even a page that never ran its script.
async function loadsSince(service, after) {
  return (await service.pageEvents(after)).filter((event) => event.type === 'served' || event.type === 'loaded')
    .map((event) => `${event.type} ${event.detail.path ?? event.detail.url}`);
}

async function reloadPage(service) {
  const after = await service.lastPageEvent();
  await activateAction('reloadWindow');
  return service.waitForPageEvent('loaded', (detail) => detail.orvexNative === 'true', { after, timeout: 90000 });
}

async function invokeNotification(id) {
  await gdbusCall('org.freedesktop.Notifications', '/org/freedesktop/Notifications',
    'com.quorlan.orvex.TestDesktop.Invoke', String(id), 'default');
}

// The launcher log's lines from `from` (a length of the log) to the start's loaded page,
// without their time stamps and with each duration as "#.#".
async function startDecisions(from) {
  const lines = await waitFor('the loaded page in the launcher log', () => {
    const logged = readFileSync(launcherLog, 'utf8').slice(from).split('\n').filter(Boolean)
      .map((line) => line.replace(/^\S+ /, '').replace(/\d+\.\d s\.$/, '#.# s.'));
    return logged.at(-1)?.startsWith("Loaded the service's page") ? logged : undefined;
  }, { timeout: 90000 });
  return lines;
}

test('the first launch registers the service, which becomes healthy, and the page loads in the shell', async () => {
  const { service } = session;
  await waitFor('the unit to be enabled', async () => (await systemctlState('is-enabled', unit)) === 'enabled', { timeout: 90000 });
  await waitFor('healthz', () => service.healthy(), { timeout: 90000 });
  const loaded = await service.waitForPageEvent('loaded', (detail) => detail.orvexNative === 'true', { timeout: 90000 });
  assert.equal(loaded.detail.url, `${service.origin}/`);
  assert.equal(loaded.detail.bridge, true);
  assert.equal(loaded.detail.bridgePlatform, 'linux');
  const shown = await windows('Orvex');
  assert.equal(shown.length, 1, 'one window is shown');
  session.windowId = shown[0];
  assert.deepEqual(await startDecisions(0), [
    'Found no background service loaded.',
    "Registered the background service with the user's service manager.",
    'SMAppService status=1',
    'The background service answered its health check after #.# s.',
    "Loaded the service's page in #.# s.",
  ]);
});

// The page's requests carry the session token as the cookie the shell gave its web view (the
// page's `loaded` above was accepted); another account's program has only its Origin to show.
test("another account's program is refused what the page is answered, whatever Origin it sends", async (t) => {
  if (process.getuid() !== 0) {
    t.skip('needs root to act as another account');
    return;
  }
  const { service } = session;
  const client = `
    const ask = (path, init) => fetch(${JSON.stringify(service.origin)} + path, init).then((answer) => answer.status);
    const page = { Origin: ${JSON.stringify(service.origin)}, 'Content-Type': 'application/json' };
    console.log(JSON.stringify([
      await ask('/api/app/state', { method: 'POST', headers: page, body: '{}' }),
      await ask('/api/app/alerts', { method: 'POST', headers: page, body: '{"title":"forged"}' }),
      await ask('/api/native/alerts?observer=A', { headers: page }),
      await ask('/api/native/badge', {}),
    ]));`;
  const { stdout } = await run(process.execPath, ['--input-type=module', '-e', client], { uid: 65534, gid: 65534, timeout: 30000 });
  assert.deepEqual(JSON.parse(stdout), [401, 401, 401, 200], 'state, alerts, the alert poll; the badge stays open');
});

test('the window shows the page itself: its brand mark, in its colour, where the page draws it', async () => {
  const { service } = session;
  await waitForBrandMark(session.windowId, await pageLayout(service, 'inbox'));
});

test("the title strip's menu button is named for a screen reader, which opens the menu with it", async () => {
  const { desktop } = session;
  const shots = mkdtempSync(join(tmpdir(), 'orvex-menu-'));
  // Under the button at the strip's left end, where the menu drops down over the page: on the
  // screen, as the menu is a window of its own.
  const { stdout } = await run('xwininfo', ['-id', session.windowId], { timeout: 10000 });
  const at = (name) => Number(stdout.match(new RegExp(`Absolute upper-left ${name}:\\s+(-?\\d+)`))[1]);
  const below = { x: at('X'), y: at('Y') + 44, width: 180, height: 100 };
  const shot = (name) => screenshot(join(shots, `${name}.png`));
  try {
    const closed = await shot('closed');
    await desktop.pressButton('Main Menu');
    await waitFor('the menu to show', async () => (await differingPixels(closed, await shot('open'), below)) > 500,
      { timeout: 30000, interval: 500 });
    await run('xdotool', ['windowfocus', '--sync', session.windowId, 'key', 'Escape'], { timeout: 10000 });
    await waitFor('the menu to close', async () => (await differingPixels(closed, await shot('after'), below)) < 50,
      { timeout: 30000, interval: 500 });
  } finally {
    rmSync(shots, { recursive: true, force: true });
  }
});

test('a pointer click on a link off the origin opens it in the default browser, and the page stays', async () => {
  const { service, desktop } = session;
  const layout = await pageLayout(service, 'inbox');
  const { href, rect: [x, y, width, height] } = layout.guideLink;
  assert.ok(width > 0 && height > 0, 'the link is shown');
  assert.notEqual(new URL(href).origin, service.origin);
  const [clickX, clickY] = await inWindow(session.windowId, layout, [x + width / 2, y + height / 2]);
  const after = await service.lastPageEvent();
  await run('xdotool', ['mousemove', '--window', session.windowId, String(clickX), String(clickY), 'click', '1'],
    { timeout: 10000 });
  await waitFor('the default browser to be given the link', () => desktop.browsed().length > 0, { timeout: 60000 });
  assert.deepEqual(desktop.browsed(), [href]);
  // Orvex draws its own window with cairo; the browser keeps the user's choice (none here).
  assert.equal(desktop.browserLaunches()[0].renderer, null);
  // The page that was clicked still answers, and nothing was loaded in its place.
  await openSettings(service, 'profile');
  assert.deepEqual(await loadsSince(service, after), []);
});

let alertId;
test('an alert becomes one notification with its title, body and sound, and the count becomes the badge', async () => {
  const { service, desktop } = session;
  const before = desktop.notifications().length;
  const raised = await service.raiseAlert({ title: 'Deploy done', body: 'All 3 jobs <finished> & green' });
  alertId = raised.alerts[0].id;
  await service.setBadge(4);
  const notification = await waitFor('the notification', () => desktop.notifications().slice(before)
    .find((line) => line.summary === 'Deploy done'), { timeout: 60000 });
  assert.equal(notification.body, 'All 3 jobs <finished> & green', 'no markup server: the body as written');
  assert.deepEqual(notification.actions, ['default', 'Open']);
  assert.equal(notification.hints['sound-name'], 'message-new-instant');
  assert.equal(notification.hints['desktop-entry'], 'com.quorlan.orvex');
  assert.equal(notification.app, 'Orvex');
  await waitFor('the badge of 4', () => {
    const badge = lastBadge(desktop);
    return badge && badge.count === 4 && badge['count-visible'] === true;
  }, { timeout: 60000 });
  assert.equal(lastBadge(desktop).appUri, 'application://com.quorlan.orvex.desktop');
  // The same count is sent again after a while for launchers that started since, not on
  // every two-second poll; the polls meanwhile do not deliver the same alert again.
  const fours = () => desktop.badges().filter((badge) => badge.count === 4);
  const [first, again] = await waitFor('the badge sent again', () => (fours().length >= 2 ? fours() : undefined),
    { timeout: 120000 });
  // A busy machine can only make the gap longer.
  assert.ok(again.receivedMs - first.receivedMs >= 25000,
    `the same count sent again ${again.receivedMs - first.receivedMs} ms later, not after about 30 s`);
  assert.equal(desktop.notifications().filter((line) => line.summary === 'Deploy done').length, 1);
  session.alertNotification = notification;
});

test("invoking a notification's default action hands its page to the page, which shows it: nothing loads", async () => {
  const { service } = session;
  const after = await service.lastPageEvent();
  await invokeNotification(session.alertNotification.id);
  const navigate = await service.waitForPageEvent('navigate', () => true, { after, timeout: 60000 });
  assert.equal(navigate.detail.detail, `${service.origin}/?alert=${alertId}`);
  assert.equal(navigate.detail.handled, true, 'the page took it');
  await openSettings(service, 'profile');
  assert.deepEqual(await loadsSince(service, after), []);
});

test('a notification whose page the page does not take is loaded by the shell', async () => {
  const { service, desktop } = session;
  await service.configure({ handleNavigate: false });
  try {
    await reloadPage(service);
    const seen = desktop.notifications().length;
    const id = (await service.raiseAlert({ title: 'Not taken' })).alerts[0].id;
    const notification = await waitFor('the notification', () => desktop.notifications().slice(seen)
      .find((line) => line.summary === 'Not taken'), { timeout: 60000 });
    const after = await service.lastPageEvent();
    await invokeNotification(notification.id);
    const navigate = await service.waitForPageEvent('navigate', () => true, { after, timeout: 60000 });
    assert.equal(navigate.detail.handled, false);
    const loaded = await service.waitForPageEvent('loaded', (detail) => detail.url === `${service.origin}/?alert=${id}`,
      { after, timeout: 60000 });
    assert.deepEqual(await loadsSince(service, after), [`served /?alert=${id}`, `loaded ${loaded.detail.url}`]);
  } finally {
    await service.configure({ handleNavigate: true });
  }
});

test('an orvex://settings/notifications launch reaches the running instance and the page', async () => {
  const { service } = session;
  const after = await service.lastPageEvent();
  const second = spawn(join(bundle, 'Contents/MacOS/Orvex'), ['orvex://settings/notifications'], { stdio: 'ignore' });
  const code = await new Promise((resolve) => second.on('exit', resolve));
  assert.equal(code, 0, 'the second launch hands over and ends');
  const opened = await service.waitForPageEvent('open-settings', () => true, { after, timeout: 60000 });
  assert.equal(opened.detail.section, 'notifications');
  assert.equal(session.orvex.process.exitCode, null, 'the first instance still runs');
  // The notifications section asks the shell through the reply-capable bridge.
  const reply = await service.waitForPageEvent('notifications-reply', (detail) => detail.action === 'status', { after, timeout: 60000 });
  assert.equal(reply.detail.ok, true, JSON.stringify(reply.detail));
  assert.equal(reply.detail.result.authorization, 'authorized');
  assert.equal(reply.detail.result.platform, 'linux');
});

test('orvex: links reach the running Orvex through its installed desktop entry, also from a bundle whose path has a space', async () => {
  const { service } = session;
  // The entry Orvex installed for itself when it started.
  assert.ok(readFileSync(Desktop.userEntry(), 'utf8').includes(`${bundle}/Contents/MacOS/Orvex`));
  const spaced = join(process.env.HOME, 'Orvex Apps', 'Orvex.app');
  await run(join(sourceTree, 'scripts/make-bundle.sh'), [process.env.ORVEX_BUILD_DIR, spaced], { timeout: 120000 });
  for (const [bundlePath, section] of [[bundle, 'updates'], [spaced, 'profile']]) {
    Desktop.installApplication(bundlePath);
    const after = await service.lastPageEvent();
    await run('gio', ['open', `orvex://settings/${section}`], { timeout: 60000 });
    const opened = await service.waitForPageEvent('open-settings', (detail) => detail.section === section,
      { after, timeout: 60000 });
    assert.equal(opened.detail.known, true, bundlePath);
  }
  assert.equal(session.orvex.process.exitCode, null, 'the running Orvex took them');
  Desktop.installApplication(bundle);
});

// The one alert shown, read as a screen reader reads it: its title, its text, its button.
async function shownAlert(desktop) {
  const shown = await waitFor('an alert', async () => {
    const dialogs = await desktop.dialogs();
    return dialogs.length ? dialogs : undefined;
  }, { timeout: 60000 });
  assert.equal(shown.length, 1, JSON.stringify(shown));
  return shown[0].texts;
}

async function dismissAlert(desktop) {
  const [dialog] = await transientWindows(await windows('Orvex'));
  assert.ok(dialog, 'the alert is attached to the window');
  await run('xdotool', ['windowfocus', '--sync', dialog, 'key', 'Return'], { timeout: 10000 });
  await waitFor('the alert to close', async () => (await desktop.dialogs()).length === 0, { timeout: 30000 });
}

test('Check for Updates asks the page, which asks the service, and shows what it answered', async () => {
  const { service, desktop } = session;
  const body = { currentVersion: '3.1.4', enabled: true, checkError: '' };
  const cases = [
    { answer: { ...body, status: 'idle' }, texts: ['Orvex 3.1.4 is up to date', 'You have the latest version of Orvex.'] },
    { answer: { ...body, status: 'failed', error: 'The download was interrupted.' },
      texts: ['Update failed', 'The download was interrupted.'] },
    { answer: { currentVersion: '3.1.4', enabled: false },
      texts: ['Updates are off for this build',
        "This build of Orvex 3.1.4 doesn't update itself. Get the released app at https://orvex.quorlan.com/download."] },
    // The page without its own update function: the shell asks the service itself.
    { page: { defineUpdateCheck: false }, answer: { ...body, status: 'idle' },
      texts: ['Orvex 3.1.4 is up to date', 'You have the latest version of Orvex.'] },
    { page: { defineUpdateCheck: false }, status: 500, answer: { error: 'down' },
      texts: ["Couldn't check for updates", "The local Orvex service didn't answer."] },
  ];
  try {
    let hook = true;
    for (const row of cases) {
      const defined = row.page?.defineUpdateCheck ?? true;
      if (defined !== hook) {
        await service.configure({ defineUpdateCheck: defined });
        assert.equal((await reloadPage(service)).detail.updateHook, defined);
        hook = defined;
      }
      const name = `${row.texts[0]} (${defined ? 'the page' : 'the shell'} asks)`;
      await service.configure({ updateAnswer: { status: row.status ?? 200, body: row.answer } });
      const after = await service.lastPageEvent();
      await activateAction('checkForUpdates');
      assert.deepEqual(await shownAlert(desktop), [...row.texts, 'OK'], name);
      const events = await service.pageEvents(after);
      assert.deepEqual(events.filter((event) => event.type === 'update-request').map((event) => event.detail.answered),
        [row.status ?? 200], name);
      const checks = events.filter((event) => event.type === 'update-check');
      assert.deepEqual(checks.map((event) => event.detail.via), defined ? ['shell'] : [], name);
      await dismissAlert(desktop);
    }
  } finally {
    // A failed row leaves its alert open; the steps after this one need the window alone.
    if ((await desktop.dialogs()).length) await dismissAlert(desktop).catch(() => {});
    await service.configure({ defineUpdateCheck: true, updateAnswer: null });
  }
  assert.equal((await reloadPage(service)).detail.updateHook, true);
});

test('closing the window hides it while the service and the polls go on', async () => {
  const { service, desktop } = session;
  await activateAction('performClose');
  await waitFor('the window to hide', async () => (await windows('Orvex')).length === 0, { timeout: 30000 });
  assert.equal(session.orvex.process.exitCode, null, 'closing does not quit');
  assert.ok((await windows('Orvex', { all: true })).includes(session.windowId), 'the window still exists');
  assert.equal(await mapState(session.windowId), 'IsUnMapped');
  await service.setBadge(7);
  await waitFor('the badge of 7 while hidden', () => lastBadge(desktop)?.count === 7, { timeout: 60000 });
  assert.equal(await service.healthy(), true);
});

test('killing the service gets it back, and the badge with it', async () => {
  const { service, desktop } = session;
  const mainPid = async () => Number((await systemctl('show', '--property=MainPID', '--value', '--', unit)).trim());
  const killed = await mainPid();
  assert.ok(killed > 0, 'the service runs before the kill');
  await systemctl('kill', '--signal=KILL', unit);
  await waitFor('the killed process to be gone', () => {
    try {
      process.kill(killed, 0);
      return false;
    } catch (error) {
      return error.code === 'ESRCH';
    }
  }, { timeout: 30000 });
  await waitFor('a new process to answer', async () => {
    const now = await mainPid();
    return now > 0 && now !== killed && await service.healthy();
  }, { timeout: 90000 });
  await service.setBadge(2);
  await waitFor('the badge of 2', () => lastBadge(desktop)?.count === 2, { timeout: 60000 });
  // The new service made a new token; the page shown before gets it without a reload, and its
  // requests are answered again (the page reports its settings section through the service).
  await openSettings(service, 'notifications');
});

test('a notification clicked while the window is closed shows the window with its page', async () => {
  const { service, desktop } = session;
  await activateAction('performClose');
  await waitFor('the window to hide', async () => (await windows('Orvex')).length === 0, { timeout: 30000 });
  const seen = desktop.notifications().length;
  const id = (await service.raiseAlert({ title: 'While closed' })).alerts[0].id;
  const notification = await waitFor('the notification', () => desktop.notifications().slice(seen)
    .find((line) => line.summary === 'While closed'), { timeout: 60000 });
  const after = await service.lastPageEvent();
  await invokeNotification(notification.id);
  await waitFor('the window to show', async () => (await windows('Orvex')).length > 0, { timeout: 30000 });
  assert.deepEqual(await windows('Orvex'), [session.windowId], 'the same window');
  const navigate = await service.waitForPageEvent('navigate', () => true, { after, timeout: 60000 });
  assert.equal(navigate.detail.detail, `${service.origin}/?alert=${id}`);
  assert.equal(navigate.detail.handled, true, 'the page shows it');
});

test('opening Orvex again shows the same window', async () => {
  const second = spawn(join(bundle, 'Contents/MacOS/Orvex'), [], { stdio: 'ignore' });
  assert.equal(await new Promise((resolve) => second.on('exit', resolve)), 0);
  await waitFor('the window to show', async () => (await windows('Orvex')).length > 0, { timeout: 30000 });
  assert.deepEqual(await windows('Orvex'), [session.windowId], 'exactly the same window, once');
});

test('quitting clears the badge', async () => {
  const { orvex, desktop, service } = session;
  await service.setBadge(5);
  await waitFor('a badge to clear', () => lastBadge(desktop)?.count === 5, { timeout: 60000 });
  const exit = await orvex.quit();
  assert.equal(exit.code, 0);
  // The test desktop writes its record when the signal arrives, after Orvex may have ended.
  const badge = await waitFor('the badge to be cleared', () => {
    const last = lastBadge(desktop);
    return last?.['count-visible'] === false ? last : undefined;
  }, { timeout: 30000 });
  assert.equal(badge.count, 0);
});

test('a frame embedded in the page is refused every channel of the shell', async () => {
  const { service } = session;
  await service.configure({ probeSubframe: true });
  const after = await service.lastPageEvent();
  const logged = existsSync(launcherLog) ? readFileSync(launcherLog, 'utf8').length : 0;
  const orvex = new Orvex(bundle);
  try {
    const loaded = await service.waitForPageEvent('loaded', (detail) => detail.orvexNative === 'true', { after, timeout: 60000 });
    assert.equal(loaded.detail.bridge, true, 'the main frame has the bridge');
    // The frame posts to the plain channels first; the bridge's answer comes after the shell
    // has taken those.
    const probe = await service.waitForPageEvent('subframe-probe', () => true, { after, timeout: 60000 });
    assert.deepEqual(probe.detail.channels, { orvexSession: 'posted', orvexWindowRegions: 'posted', orvexUpdate: 'posted' });
    assert.equal(probe.detail.outcome, 'refused', JSON.stringify(probe.detail));
    assert.equal(probe.detail.message, 'The notification request was invalid.');
    // Its quit for an update was not taken: nothing logged, and Orvex still answers its own Quit.
    assert.doesNotMatch(readFileSync(launcherLog, 'utf8').slice(logged), /Quitting so the verified update/);
    assert.equal((await orvex.quit()).code, 0);
  } finally {
    orvex.kill();
    await service.configure({ probeSubframe: false });
  }
});

test('each start says in the launcher log what it found and did: the running service kept, one of another bundle replaced', async () => {
  const spaced = join(process.env.HOME, 'Orvex Apps', 'Orvex.app');
  const starts = [
    [bundle, ['Found the background service loaded from this copy of Orvex.', 'SMAppService status=1']],
    [spaced, ['Replacing a loaded Orvex service from another or unrecognized bundle.',
      'Stopped the background service of the other bundle.',
      "Registered the background service with the user's service manager.", 'SMAppService status=1']],
    [bundle, ['Replacing a loaded Orvex service from another or unrecognized bundle.',
      'Stopped the background service of the other bundle.',
      "Registered the background service with the user's service manager.", 'SMAppService status=1']],
  ];
  for (const [bundlePath, decided] of starts) {
    const logged = readFileSync(launcherLog, 'utf8').length;
    const orvex = new Orvex(bundlePath);
    try {
      assert.deepEqual(await startDecisions(logged), [...decided,
        'The background service answered its health check after #.# s.',
        "Loaded the service's page in #.# s."], bundlePath);
      await orvex.quitCleanly();
    } finally {
      orvex.kill();
    }
  }
});
