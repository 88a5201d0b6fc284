// What a package change does to services that already run, in a throw-away root with three
// users logged in, each with their own user manager and display (tests/package/upgrade.sh;
// account.mjs is each user's side), two of them with a running service: an upgrade restarts
// both on the new version and a removal stops both, with no one launching Orvex and no failed
// unit, also for the user who never ran Orvex; an Orvex window open during the upgrade loads the
// new service's page, and the next launch is the new version; a purge leaves nothing of Orvex
// in the system and the homes as they were. Each step depends on the one before.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { chmodSync, existsSync, lstatSync, mkdtempSync, readFileSync } from 'node:fs';
import { request } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { waitFor } from '../e2e/lib/session.mjs';

const run = promisify(execFile);
const top = new URL('../..', import.meta.url).pathname;
const packages = { old: process.env.ORVEX_PACKAGE_OLD, new: process.env.ORVEX_PACKAGE_NEW };
const versions = { old: process.env.ORVEX_PACKAGE_OLD_VERSION, new: process.env.ORVEX_PACKAGE_NEW_VERSION };
// How soon a package change must reach every running service.
const reach = 15000;

const dpkg = (...args) => run('dpkg', args, { timeout: 300000 });

// Where the two sessions put their sockets: any account may make one.
const sockets = mkdtempSync(join(tmpdir(), 'orvex-accounts-'));
chmodSync(sockets, 0o1777);

// One logged-in user: their session runs until told to end.
class Account {
  constructor(name) {
    this.name = name;
    this.socket = join(sockets, `${name}.sock`);
    this.output = '';
    this.process = spawn(join(top, 'scripts/with-user-manager.sh'), [
      '--user', join(top, 'scripts/headless-session.sh'),
      'node', join(top, 'tests/package/account.mjs'), this.socket,
    ], { stdio: ['ignore', 'pipe', 'pipe'] });
    for (const stream of [this.process.stdout, this.process.stderr]) {
      stream.on('data', (chunk) => { this.output += chunk; });
    }
    this.exited = new Promise((resolve) => this.process.on('exit', resolve));
  }

  async ready() {
    const ended = this.exited.then(() => {
      throw new Error(`${this.name}'s session ended:\n${this.output}`);
    });
    ended.catch(() => {});
    await Promise.race([
      waitFor(`${this.name}'s session`, () => existsSync(this.socket), { timeout: 120000 }), ended,
    ]);
  }

  ask(command) {
    return new Promise((resolve, reject) => {
      const asking = request({ socketPath: this.socket, method: 'POST', path: `/${command}` }, (response) => {
        let body = '';
        response.on('data', (chunk) => { body += chunk; });
        response.on('end', () => {
          if (response.statusCode === 200) resolve(JSON.parse(body));
          else reject(new Error(`${this.name} ${command}: ${body}`));
        });
      });
      asking.on('error', reject);
      asking.end();
    });
  }

  // Waits until the state satisfies `holds`; fails with the last state seen.
  async until(what, holds, { timeout = reach } = {}) {
    let seen;
    try {
      return await waitFor(`${this.name}: ${what}`, async () => {
        seen = await this.ask('state');
        return holds(seen) && seen;
      }, { timeout, interval: 250 });
    } catch (error) {
      throw new Error(`${error.message}\nlast seen: ${JSON.stringify(seen, null, 2)}`);
    }
  }

  async end() {
    if (this.process.exitCode !== null) return;
    await this.ask('exit').catch(() => {});
    const timer = setTimeout(() => this.process.kill('SIGKILL'), 30000);
    await this.exited;
    clearTimeout(timer);
  }
}

// Two users who run Orvex's service, and one who never started Orvex.
const running = [];
let idle;
const everyone = () => [...running, idle];
// What each user's session showed before the step under way.
const before = {};
let installedFiles = [];

after(async () => {
  await Promise.all(everyone().filter(Boolean).map((account) => account.end()));
});

// What the package installed: its files and links, and its own folders (not /usr/bin).
async function owned() {
  const { stdout } = await run('dpkg-query', ['-L', 'orvex']);
  return stdout.split('\n').filter((path) => path.startsWith('/') &&
    (path.includes('orvex') || !lstatSync(path).isDirectory()));
}

// The package change reached the user's manager: its update unit ran again, and is done.
const updated = (account, state) => state.update.InvocationID !== before[account.name].update.InvocationID &&
  ['inactive', 'failed'].includes(state.update.ActiveState);

async function recordStates() {
  for (const account of everyone()) before[account.name] = await account.ask('state');
}

test('three users log in after the installation and two start Orvex: their services run and every manager watches for package changes', async () => {
  await dpkg('-i', packages.old);
  installedFiles = await owned();
  // One session after the other: a user-manager harness that starts clears away what it takes
  // for the leftovers of an earlier run, which a harness starting beside it may look like.
  for (const name of ['first', 'second', 'idle']) {
    const account = new Account(name);
    if (name === 'idle') idle = account; else running.push(account);
    await account.ready();
  }
  // One window at a time: each loads its page in a web engine of its own. The first user's
  // stays open.
  await running[0].ask('open');
  await running[1].ask('launch');
  await recordStates();
  for (const account of everyone()) {
    const state = before[account.name];
    assert.equal(state.watch.ActiveState, 'active', JSON.stringify(state));
    assert.equal(state.failed, '');
  }
  for (const account of running) {
    const state = before[account.name];
    assert.ok(state.pid, JSON.stringify(state));
    assert.equal(state.version, versions.old);
    assert.equal(state.unitVersion, versions.old);
  }
  assert.equal(before.idle.pid, 0);
});

test('an upgrade restarts every running service on the new version within seconds, with no one launching Orvex', async () => {
  const upgraded = Date.now();
  await dpkg('-i', packages.new);
  const deadline = { timeout: reach - (Date.now() - upgraded) };
  const [states, idleState] = await Promise.all([
    Promise.all(running.map((account) => account.until('the service to run the new version',
      (state) => state.pid && state.pid !== before[account.name].pid && state.version === versions.new &&
        updated(account, state), deadline))),
    idle.until('the update unit to run', (state) => updated(idle, state), deadline),
  ]);
  for (const state of [...states, idleState]) {
    assert.equal(state.update.Result, 'success', JSON.stringify(state.update));
    assert.equal(state.failed, '');
  }
  for (const state of states) {
    // The unit is the new version's, as a launch of it would have written it.
    assert.equal(state.unitVersion, versions.new);
    assert.equal(state.service.ActiveState, 'active');
  }
  // Nothing was registered for the user who never started Orvex.
  assert.equal(idleState.unitVersion, null);
  assert.equal(idleState.pid, 0);
});

test("an Orvex window open during the upgrade loads the new service's page, and the next launch is the new version", async () => {
  const [first] = running;
  const state = await first.until('the open window to load the page of the new service',
    (seen) => seen.pid !== before[first.name].pid && seen.version === versions.new && seen.window?.loaded,
    { timeout: reach });
  assert.ok(state.window.running);
  const { ended, launcher, programs, log } = await first.ask('relaunch');
  assert.deepEqual(ended, { code: 0, signal: null }, log);
  assert.deepEqual(launcher, { code: 0, signal: null }, 'the launch handed over to the running Orvex');
  // One Orvex, running the new program rather than the file the upgrade replaced.
  assert.deepEqual(programs.map((program) => program.executable),
    ['/usr/lib/orvex/Orvex.app/Contents/MacOS/Orvex'], log);
  assert.match(log, /The background service runs another version of Orvex now; loading its page again\./);
  assert.match(log, /Another version of Orvex was installed; quitting so that it opens instead\./);
});

test('a removal stops every running service within seconds; no unit fails, then or at the next login', async () => {
  await recordStates();
  const removed = Date.now();
  await dpkg('-r', 'orvex');
  for (const file of installedFiles) assert.ok(!existsSync(file), `${file} is removed`);
  const deadline = { timeout: reach - (Date.now() - removed) };
  const states = await Promise.all(everyone().map((account) => account.until('the service to stop',
    (state) => !state.pid && state.service.ActiveState === 'inactive' && updated(account, state), deadline)));
  for (const state of states) {
    assert.equal(state.update.Result, 'success', JSON.stringify(state.update));
    assert.equal(state.failed, '');
  }
  for (const state of states.slice(0, running.length)) {
    assert.equal(state.service.Result, 'success', JSON.stringify(state.service));
  }
  for (const account of everyone()) {
    const state = await account.ask('login');
    assert.equal(state.service.ActiveState, 'inactive', JSON.stringify(state.service));
    assert.equal(state.failed, '');
  }
  for (const account of running) {
    const state = await account.ask('state');
    assert.equal(state.service.ConditionResult, 'no', 'the unit left behind is skipped');
  }
});

test('installing again and purging leaves nothing of Orvex in the system and every home as it was', async () => {
  for (const account of everyone()) before[account.name] = await account.ask('home');
  await dpkg('-i', packages.new);
  assert.ok(existsSync('/var/lib/orvex/package-changed'));
  await dpkg('--purge', 'orvex');

  const { stdout: status } = await run('dpkg-query', ['-W', '-f=${db:Status-Status}', 'orvex'])
    .catch((error) => ({ stdout: error.stdout }));
  assert.ok(status === '' || status === 'not-installed', `dpkg still knows orvex: ${status}`);
  for (const file of [...installedFiles, '/var/lib/orvex', '/etc/apparmor.d/orvex']) {
    assert.ok(!existsSync(file) && !isLink(file), `${file} is gone`);
  }
  const { stdout: left } = await run('find', ['/etc', '/usr', '/var', '/opt', '-xdev', '-iname', '*orvex*']);
  assert.equal(left.trim(), '', 'no file of Orvex anywhere');
  assert.doesNotMatch(readFileSync('/usr/share/applications/mimeinfo.cache', 'utf8'), /orvex/);

  for (const account of everyone()) {
    assert.deepEqual(await account.ask('home'), before[account.name], `${account.name}'s home`);
    assert.equal((await account.ask('state')).failed, '');
  }
});

function isLink(path) {
  try {
    return lstatSync(path).isSymbolicLink();
  } catch {
    return false;
  }
}
