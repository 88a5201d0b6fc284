// What a package change does to services that already run, in a throw-away root with two
// users logged in, each with their own user manager, display and running service
// (tests/package/upgrade.sh; account.mjs is each user's side): an upgrade restarts both on the
// new version and a removal stops both, with no one launching Orvex and no failed unit; a
// purge leaves nothing of Orvex in the system and the homes as they were. Each step depends on
// the one before.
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
// The time the issue allows a package change to reach every running service.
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
    await waitFor(`${this.name}'s session`, () => {
      if (this.process.exitCode !== null) throw new Error(`${this.name}'s session ended:\n${this.output}`);
      return existsSync(this.socket);
    }, { timeout: 120000 });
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

const accounts = [];
const before = {};
let installedFiles = [];

after(async () => {
  await Promise.all(accounts.map((account) => account.end()));
});

async function owned() {
  const { stdout } = await run('dpkg-query', ['-L', 'orvex']);
  return stdout.split('\n').filter((path) => path.startsWith('/usr/') || path.startsWith('/etc/'));
}

test('two users log in after the installation and each starts Orvex once: their services run and the package change watch is on', async () => {
  await dpkg('-i', packages.old);
  installedFiles = await owned();
  accounts.push(new Account('first'), new Account('second'));
  await Promise.all(accounts.map((account) => account.ready()));
  // One window at a time: each loads its page in a web engine of its own.
  for (const account of accounts) await account.ask('launch');
  for (const account of accounts) {
    const state = await account.ask('state');
    assert.ok(state.pid, JSON.stringify(state));
    assert.equal(state.version, versions.old);
    assert.equal(state.unitVersion, versions.old);
    assert.equal(state.watch.ActiveState, 'active', JSON.stringify(state));
    assert.equal(state.failed, '');
    before[account.name] = state;
  }
});

test('an upgrade restarts every running service on the new version within seconds, with no one launching Orvex', async () => {
  const upgraded = Date.now();
  await dpkg('-i', packages.new);
  const states = await Promise.all(accounts.map((account) => account.until(
    'the service to run the new version',
    (state) => state.pid && state.pid !== before[account.name].pid && state.version === versions.new,
    { timeout: reach - (Date.now() - upgraded) })));
  for (const state of states) {
    // The unit is the new version's, as a launch of it would have written it.
    assert.equal(state.unitVersion, versions.new);
    assert.equal(state.service.ActiveState, 'active');
    assert.equal(state.update.Result, 'success', JSON.stringify(state.update));
    assert.equal(state.failed, '');
  }
});

test('a removal stops every running service within seconds; no unit fails, then or at the next login', async () => {
  const removed = Date.now();
  await dpkg('-r', 'orvex');
  for (const file of installedFiles) assert.ok(!existsSync(file), `${file} is removed`);
  const states = await Promise.all(accounts.map((account) => account.until(
    'the service to stop', (state) => !state.pid && state.service.ActiveState === 'inactive',
    { timeout: reach - (Date.now() - removed) })));
  for (const state of states) {
    assert.equal(state.service.Result, 'success', JSON.stringify(state.service));
    assert.equal(state.update.Result, 'success', JSON.stringify(state.update));
    assert.equal(state.failed, '');
  }
  for (const account of accounts) {
    const state = await account.ask('login');
    assert.equal(state.service.ActiveState, 'inactive', JSON.stringify(state.service));
    assert.equal(state.service.ConditionResult, 'no', 'the unit left behind is skipped');
    assert.equal(state.failed, '');
  }
});

test('installing again and purging leaves nothing of Orvex in the system and every home as it was', async () => {
  for (const account of accounts) before[account.name] = await account.ask('home');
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

  for (const account of accounts) {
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
