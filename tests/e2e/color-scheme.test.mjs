// The colour scheme the user chose for the desktop reaches the page, at start and when it
// changes, through the Settings portal (a stand-in on the session's bus).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { gdbusCall, hasOwner } from './lib/session.mjs';
import { startSession, stopSession, waitFor } from './lib/fixture.mjs';

const portalProgram = fileURLToPath(new URL('./lib/settings-portal.py', import.meta.url));
let portal;
let session;

before(async () => {
  // Prefer dark from the start.
  // Debian's own interpreter, which has its GObject bindings (another python3 may come first).
  portal = spawn('/usr/bin/python3', [portalProgram, '1'], { stdio: 'inherit' });
  await waitFor('the stand-in portal', () => hasOwner('org.freedesktop.portal.Desktop'), { timeout: 30000 });
  session = await startSession();
});

after(() => {
  stopSession(session);
  portal?.kill();
});

// The page's next report of its colour scheme after `after`.
function nextScheme(after) {
  return session.service.waitForPageEvent('color-scheme', () => true, { after, timeout: 60000 });
}

async function choose(scheme) {
  const after = await session.service.lastPageEvent();
  await gdbusCall('org.freedesktop.portal.Desktop', '/org/freedesktop/portal/desktop',
    'org.freedesktop.portal.Settings.TestSet', `uint32 ${scheme}`);
  return (await nextScheme(after)).detail.dark;
}

test('the page starts in the desktop scheme and follows each change while it is shown', { timeout: 300000 }, async () => {
  const first = await session.service.waitForPageEvent('color-scheme', () => true, { timeout: 120000 });
  assert.equal(first.detail.dark, true, 'prefer dark at start');
  assert.equal(await choose(2), false, 'prefer light');
  assert.equal(await choose(1), true, 'prefer dark again');
  assert.equal(await choose(0), false, 'no preference: the theme\'s own, light');
  assert.equal(session.orvex.process.exitCode, null);
});
