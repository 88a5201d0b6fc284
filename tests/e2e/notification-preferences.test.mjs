// The user's notification preferences govern what an alert's notification asks of the desktop.
// They live in the preferences file that the page's settings write; each delivery reads them anew.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, renameSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { bundle, startSession, stopSession, waitFor } from './lib/fixture.mjs';
import { plistXml } from './lib/agents.mjs';

const preferencesDirectory = join(process.env.XDG_CONFIG_HOME, 'orvex');

// Replaces the preferences file whole, as Orvex itself does, so it never reads half of it.
function writePreferences(entries) {
  mkdirSync(preferencesDirectory, { recursive: true });
  const temporary = join(preferencesDirectory, '.com.quorlan.orvex.plist.test');
  writeFileSync(temporary, plistXml(entries));
  renameSync(temporary, join(preferencesDirectory, 'com.quorlan.orvex.plist'));
}

let session;
before(async () => {
  writePreferences({ OrvexNotificationsPlaySound: false, OrvexNotificationsShowMessageText: false });
  session = await startSession();
  await session.service.waitForPageEvent('loaded', (detail) => detail.orvexNative === 'true', { timeout: 120000 });
});
after(() => stopSession(session));

test('the page reads the stored preferences through the bridge', async () => {
  const { service } = session;
  const after = await service.lastPageEvent();
  const second = spawn(join(bundle, 'Contents/MacOS/Orvex'), ['orvex://settings/notifications'], { stdio: 'ignore' });
  assert.equal(await new Promise((resolve) => second.on('exit', resolve)), 0);
  const reply = await service.waitForPageEvent('notifications-reply', (detail) => detail.action === 'status',
    { after, timeout: 60000 });
  assert.equal(reply.detail.ok, true, JSON.stringify(reply.detail));
  assert.equal(reply.detail.result.playSound, false);
  assert.equal(reply.detail.result.showMessageText, false);
  assert.equal(reply.detail.result.enabled, true, 'nothing stored means on');
});

test('sound and message text follow the preferences at each delivery', async () => {
  const { service, desktop } = session;
  const cases = [
    { preferences: { OrvexNotificationsPlaySound: false, OrvexNotificationsShowMessageText: false },
      hints: { 'suppress-sound': true }, absent: 'sound-name', body: 'Open Orvex to view this notification.' },
    { preferences: { OrvexNotificationsPlaySound: true, OrvexNotificationsShowMessageText: true },
      hints: { 'sound-name': 'message-new-instant' }, absent: 'suppress-sound', body: 'Release 2.4 is out' },
    { preferences: { OrvexNotificationsPlaySound: false },
      hints: { 'suppress-sound': true }, absent: 'sound-name', body: 'Release 2.4 is out' },
  ];
  for (const [index, row] of cases.entries()) {
    writePreferences(row.preferences);
    const title = `Preferences case ${index + 1}`;
    const seen = desktop.notifications().length;
    await service.raiseAlert({ title, body: 'Release 2.4 is out' });
    const notification = await waitFor(`the notification "${title}"`, () => desktop.notifications().slice(seen)
      .find((line) => line.summary === title), { timeout: 60000 });
    for (const [hint, value] of Object.entries(row.hints)) assert.equal(notification.hints[hint], value, `${title}: ${hint}`);
    assert.equal(notification.hints[row.absent], undefined, `${title}: no ${row.absent}`);
    assert.equal(notification.body, row.body, title);
  }
});
