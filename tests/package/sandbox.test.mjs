// The installed Orvex, run as an unprivileged account in a chroot (tests/package/sandbox.sh),
// where the kernel refuses the user namespace that the web view's sandbox needs: Orvex says so
// in its own dialog and log, with what to do, instead of the web engine aborting it.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { Orvex, waitFor, windows } from '../e2e/lib/session.mjs';
import { Desktop, accessible } from '../e2e/lib/fixture.mjs';

const run = promisify(execFile);
const installed = '/usr/lib/orvex/Orvex.app';
const launcherLog = join(process.env.HOME, 'Library/Logs/Orvex/launcher.log');
const cause = "The web view's sandbox cannot start: this system does not let Orvex create a user namespace (unshare: Operation not permitted).";

let desktop;
let orvex;
after(() => {
  orvex?.kill();
  desktop?.stop();
});

test('without user namespaces Orvex shows why and what to do, logs it, keeps running until told, and quits with status 1', async () => {
  assert.notEqual(process.getuid(), 0, 'runs as the unprivileged account');
  desktop = new Desktop();
  await desktop.ready;
  orvex = new Orvex(installed, [], { program: 'orvex', env: accessible });

  const [dialog] = await waitFor('the dialog', async () => {
    const shown = await desktop.dialogs();
    return shown.length ? shown : undefined;
  }, { timeout: 120000 }).catch((error) => {
    throw new Error(`${error.message}\nOrvex: ${orvex.output}`);
  });
  const [title, message, ...rest] = dialog.texts;
  assert.equal(title, 'Orvex could not start', JSON.stringify(dialog));
  assert.ok(message.startsWith(`${cause} This is usual inside a chroot or a container`), message);
  assert.ok(message.includes(' Orvex does not show its pages without the sandbox.\n\nSee '), message);
  assert.ok(message.endsWith(`See ${launcherLog}.`), message);
  assert.deepEqual(rest.slice(-2), ['Retry', 'Quit']);

  // Said on the terminal and in the log, once for this dialog.
  assert.ok(existsSync(launcherLog), 'the launcher log is written');
  const logged = readFileSync(launcherLog, 'utf8').split('\n').filter((line) => line.includes(cause));
  assert.equal(logged.length, 1, readFileSync(launcherLog, 'utf8'));
  assert.match(logged[0], /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ The web view's sandbox/);
  assert.ok(orvex.output.includes(cause), orvex.output);
  assert.equal(orvex.process.exitCode, null, 'still running: the web engine did not abort it');
  assert.equal(orvex.process.signalCode, null);

  // Escape answers the dialog without Retry: Orvex ends, as after Quit.
  const shown = await windows('Orvex');
  assert.equal(shown.length, 1, 'the dialog is the only window: no main window without its pages');
  await run('xdotool', ['windowfocus', '--sync', shown[0], 'key', 'Escape'], { timeout: 10000 });
  const ended = await Promise.race([orvex.exited, new Promise((resolve) => setTimeout(resolve, 30000, 'still running'))]);
  assert.deepEqual(ended, { code: 1, signal: null }, orvex.output);
});
