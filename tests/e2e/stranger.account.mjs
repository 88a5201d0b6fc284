// Another program on the service's port while the service is stopped, as a user of a shared
// machine meets it: one of another account (root, started by the harness beside this
// session), then one of the user's own outside the service's unit. Each answers as a healthy
// service would and records what it is sent. Orvex asks it nothing: it never sees the session
// token, its page is never loaded, and the dialog names it.
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { join } from 'node:path';
import { Orvex, Service, systemctl, systemctlState } from './lib/session.mjs';
import { Desktop, accessible, bundle, waitFor } from './lib/fixture.mjs';
import { Stranger } from './lib/stranger.mjs';

const unit = 'com.quorlan.orvex.service.service';
const launcherLog = join(process.env.HOME, 'Library/Logs/Orvex/launcher.log');
const strangerProgram = fileURLToPath(new URL('./lib/stranger.mjs', import.meta.url));

const desktop = new Desktop();
const service = new Service(bundle);
const port = Number(new URL(service.origin).port);
let orvex;
let token;
const strangers = [];

async function quitOrvex() {
  if (!orvex) return;
  const quitting = orvex;
  orvex = undefined;
  await quitting.quitCleanly();
}

before(async () => {
  assert.notEqual(process.getuid(), 0, 'runs as the unprivileged account');
  await desktop.ready;
  // Orvex has run here before: its unit is registered and the service wrote its token.
  orvex = new Orvex(bundle, [], { env: accessible });
  await waitFor('the service', () => service.healthy(), { timeout: 90000 });
  token = service.token();
  await quitOrvex();
  await systemctl('stop', unit);
  assert.equal(await systemctlState('is-active', unit), 'inactive');
  assert.equal(await systemctlState('is-enabled', unit), 'enabled');
});

afterEach(async () => {
  await quitOrvex();
  for (const stranger of strangers) await stranger.release().catch(() => {});
});

after(() => {
  orvex?.kill();
  for (const stranger of strangers) stranger.process?.kill('SIGKILL');
  desktop.stop();
});

// The dialog's message, read as a screen reader reads it, once Orvex shows it.
async function dialogMessage() {
  const [dialog] = await waitFor('the dialog on the accessibility bus', async () => {
    const dialogs = await desktop.dialogs();
    return dialogs.length ? dialogs : undefined;
  }, { timeout: 90000, interval: 500 });
  const [title, message] = dialog.texts;
  assert.equal(title, 'Orvex could not start', JSON.stringify(dialog));
  return message;
}

const carriesToken = (request) => JSON.stringify(request.headers).includes(token);

// Launches Orvex while `stranger` holds the port; `holder` is how the dialog must name it.
async function launchBeside(stranger, holder) {
  await stranger.hold(port);
  orvex = new Orvex(bundle, [], { env: accessible });
  // Against a shell that trusts the port, the token is handed over at once and no dialog
  // follows: wait for whichever comes first.
  await waitFor('the dialog, or the token handed over', async () =>
    (await stranger.seen()).some(carriesToken) || (await desktop.dialogs()).length > 0,
  { timeout: 90000, interval: 500 });
  const seen = await stranger.seen();
  assert.deepEqual(seen.filter(carriesToken), [], 'the session token was sent to another program');
  const message = await dialogMessage();
  // The service could not bind its port; the dialog says so and names who holds it.
  assert.match(message, new RegExp(
    `^The background service (kept failing and was stopped|stopped): it exited with status 1\\. ` +
    `The port it needs, ${port}, is held by ${holder.replace(/[()]/g, '\\$&')}\\.`), message);
  assert.ok(message.endsWith(`See ${launcherLog}.`), message);
  // Nothing at all was asked of it: no health request, no page, no alert or badge poll.
  assert.deepEqual((await stranger.seen()).map((request) => `${request.method} ${request.url}`), []);
}

test('a program of another account on the port gets nothing and is named "another program"', async () => {
  const root = new Stranger();
  strangers.push(root);
  await waitFor('the stranger of another account', () => root.ready(), { timeout: 30000 });
  assert.equal((await root.call('GET', '/ping')).uid, 0);
  await launchBeside(root, 'another program');
});

test('a program of the same account outside the unit gets nothing and is named by its pid', async () => {
  const controlPort = 47991;
  const own = new Stranger(controlPort);
  own.process = spawn(process.execPath, [strangerProgram, String(controlPort)], { stdio: 'ignore' });
  strangers.push(own);
  await waitFor('the stranger of the same account', () => own.ready(), { timeout: 30000 });
  const { pid, uid } = await own.call('GET', '/ping');
  assert.equal(uid, process.getuid());
  await launchBeside(own, `node (pid ${pid})`);
});
