// A user's run of Orvex in a private desktop session, from the first launch to quitting.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { join } from 'node:path';
import { activateAction, gdbusCall, mapState, Orvex, systemctl, systemctlState, windows } from './lib/session.mjs';
import { bundle, lastBadge, startSession, stopSession, waitFor } from './lib/fixture.mjs';

let session;
before(async () => { session = await startSession(); });
after(() => stopSession(session));

const unit = 'com.quorlan.orvex.service.service';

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
  const fours = () => desktop.badges().filter((badge) => badge.count === 4).length;
  await waitFor('the badge sent again', () => fours() >= 2, { timeout: 120000 });
  assert.ok(fours() <= 3, `the same count ${fours()} times within about 30 s`);
  assert.equal(desktop.notifications().filter((line) => line.summary === 'Deploy done').length, 1);
  session.alertNotification = notification;
});

test("invoking a notification's default action opens its page in the window", async () => {
  const { service } = session;
  const after = await service.lastPageEvent();
  await gdbusCall('org.freedesktop.Notifications', '/org/freedesktop/Notifications',
    'com.quorlan.orvex.TestDesktop.Invoke', String(session.alertNotification.id), 'default');
  const navigate = await service.waitForPageEvent('navigate', () => true, { after, timeout: 60000 });
  assert.equal(navigate.detail.detail, `${service.origin}/?alert=${alertId}`);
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
});

test('opening Orvex again shows the same window', async () => {
  const second = spawn(join(bundle, 'Contents/MacOS/Orvex'), [], { stdio: 'ignore' });
  assert.equal(await new Promise((resolve) => second.on('exit', resolve)), 0);
  await waitFor('the window to show', async () => (await windows('Orvex')).length > 0, { timeout: 30000 });
  assert.deepEqual(await windows('Orvex'), [session.windowId], 'exactly the same window, once');
});

test('quitting clears the badge', async () => {
  const { orvex, desktop } = session;
  assert.equal(lastBadge(desktop)?.count, 2, 'a badge to clear');
  const exit = await orvex.quit();
  assert.equal(exit.code, 0);
  // The test desktop writes its record when the signal arrives, after Orvex may have ended.
  const badge = await waitFor('the badge to be cleared', () => {
    const last = lastBadge(desktop);
    return last?.['count-visible'] === false ? last : undefined;
  }, { timeout: 30000 });
  assert.equal(badge.count, 0);
});

test('a frame embedded in the page is refused the notification bridge', async () => {
  const { service } = session;
  await service.configure({ probeSubframe: true });
  const after = await service.lastPageEvent();
  const orvex = new Orvex(bundle);
  try {
    const loaded = await service.waitForPageEvent('loaded', (detail) => detail.orvexNative === 'true', { after, timeout: 60000 });
    assert.equal(loaded.detail.bridge, true, 'the main frame has the bridge');
    const probe = await service.waitForPageEvent('subframe-probe', () => true, { after, timeout: 60000 });
    assert.equal(probe.detail.outcome, 'refused', JSON.stringify(probe.detail));
    assert.equal(probe.detail.message, 'The notification request was invalid.');
    assert.equal((await orvex.quit()).code, 0);
  } finally {
    orvex.kill();
    await service.configure({ probeSubframe: false });
  }
});
