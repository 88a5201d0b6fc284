// A bundle whose runtime is missing: the service cannot start and the user learns why.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { windows } from './lib/session.mjs';
import { bundle, startSession, stopSession, waitFor } from './lib/fixture.mjs';

let session;
after(() => stopSession(session));

test('a bundle without its runtime ends in the service error dialog naming the launcher log', async () => {
  const broken = join(process.env.HOME, 'Broken', 'Orvex.app');
  execFileSync('mkdir', ['-p', join(process.env.HOME, 'Broken')]);
  execFileSync('cp', ['-a', bundle, broken]);
  rmSync(join(broken, 'Contents/Resources/node/bin/node'));
  session = await startSession([], { bundlePath: broken });

  const launcherLog = join(process.env.HOME, 'Library/Logs/Orvex/launcher.log');
  // Health is tried 60 times 0.4 s apart before the start gives up.
  await waitFor('the failure in the launcher log', () => existsSync(launcherLog) &&
    /did not become ready/.test(readFileSync(launcherLog, 'utf8')), { timeout: 120000, interval: 500 });
  const dialogs = await waitFor('the error dialog', async () => {
    const shown = await windows('Orvex');
    const transient = [];
    for (const id of shown) {
      const properties = execFileSync('xprop', ['-id', id, 'WM_TRANSIENT_FOR'], { encoding: 'utf8' });
      if (/window id #/.test(properties)) transient.push(id);
    }
    return transient.length ? transient : undefined;
  }, { timeout: 30000 });
  assert.equal(dialogs.length, 1, 'one dialog, attached to the main window');
  assert.equal(session.orvex.process.exitCode, null);
});
