// Faults injected for real while Orvex runs, one row each: after every one, nothing of the
// user's is lost (the service's state directory, the preferences, the saved environment, the
// legacy definition until it is safe to delete), Orvex still answers, and the user sees what
// the row says.
//
// Orvex answers when a second launch with a settings link reaches the running instance, which
// shows the page's notification settings, which ask the shell for their status through the
// reply bridge: the main loop, the session bus, the web view and the page all took part.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, execFileSync, spawn } from 'node:child_process';
import { cpSync, existsSync, mkdirSync, readFileSync, readlinkSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { promisify } from 'node:util';
import {
  Orvex, Service, activateAction, descendantsNamed, gdbusCall, hasOwner, systemctl, systemctlState, windows,
} from './lib/session.mjs';
import { Desktop, accessible, bundle, lastBadge, waitFor } from './lib/fixture.mjs';
import { environmentOf, mainPid, plistXml, stringDictionary, takeoverBundle } from './lib/agents.mjs';

const run = promisify(execFile);
const home = process.env.HOME;
const unit = 'com.quorlan.orvex.service.service';
const logsDirectory = join(home, 'Library/Logs/Orvex');
const launcherLog = join(logsDirectory, 'launcher.log');
const preferencesDirectory = join(process.env.XDG_CONFIG_HOME, 'orvex');
const preferencesFile = join(preferencesDirectory, 'com.quorlan.orvex.plist');
const stateDirectory = join(home, 'Library/Application Support/Emro Durable App');
const stateMarker = join(stateDirectory, 'fault-matrix-marker');
const MiB = 1024 * 1024;

// The legacy service, as a predecessor installed it.
const legacyLabel = 'local.emro-durable-app';
const legacyDirectory = join(home, 'Library/LaunchAgents');
const legacyPlist = join(legacyDirectory, `${legacyLabel}.plist`);
const legacyState = join(home, 'Emro Workspace', 'state');
const legacyMarker = join(legacyState, 'workspace-marker');
const carried = {
  EMRO_DURABLE_STATE: legacyState,
  EMRO_DURABLE_PROJECT: join(home, 'Emro Workspace', 'project'),
  EMRO_CODING_AGENT_DIR: join(home, 'Emro Workspace', 'agent'),
  ORVEX_WEB_ORIGIN: 'https://legacy.example.test',
  ORVEX_API_ORIGIN: 'https://api.legacy.example.test',
};

let desktop;
let orvex;
const bundledService = new Service(bundle);
// The service the running Orvex talks to.
let service = bundledService;
const mounts = [];

// ---- What the rows share ----

function text(path) {
  return existsSync(path) ? readFileSync(path, 'utf8') : '';
}

// The launcher log from here on.
function logMark() {
  const length = text(launcherLog).length;
  return () => text(launcherLog).slice(length);
}

function report() {
  const tail = (path) => text(path).split('\n').slice(-40).join('\n') || '(none)';
  return [
    `launcher.log:\n${tail(launcherLog)}`,
    `service.log:\n${tail(join(logsDirectory, 'service.log'))}`,
    `Orvex:\n${orvex?.output.slice(-4000) ?? '(not running)'}`,
  ].join('\n');
}

const started = [];

function launch(bundlePath = bundle, env = {}) {
  // Accessible, so that its dialogs can be read as a screen reader reads them.
  orvex = new Orvex(bundlePath, [], { env: { ...accessible, ...env } });
  started.push(orvex);
  return orvex;
}

// Orvex with its page, for the rows that need it running (after a row that failed, say).
async function ensureRunning() {
  if (orvex && orvex.process.exitCode === null && orvex.process.signalCode === null) return;
  const after = await service.lastPageEvent().catch(() => 0);
  launch();
  await pageLoadedAfter(after);
}

async function quitOrvex() {
  if (!orvex) return;
  const quitting = orvex;
  orvex = undefined;
  await quitting.quitCleanly();
}

async function startDesktop() {
  desktop = new Desktop();
  await desktop.ready;
}

async function stopDesktop() {
  desktop.stop();
  await waitFor('the notification server to leave the bus', async () => !(await hasOwner('org.freedesktop.Notifications')),
    { timeout: 30000 });
}

async function pageLoadedAfter(after, timeout = 120000) {
  return service.waitForPageEvent('loaded', (detail) => detail.orvexNative === 'true', { after, timeout });
}

// A second launch with a settings link; the page's status request through the reply bridge.
async function roundTrip() {
  assert.equal(orvex.process.exitCode, null, 'Orvex still runs');
  const after = await service.lastPageEvent();
  const second = spawn(join(bundle, 'Contents/MacOS/Orvex'), ['orvex://settings/notifications'], { stdio: 'ignore' });
  assert.equal(await new Promise((resolve) => second.on('exit', resolve)), 0, 'the second launch hands over');
  const reply = await service.waitForPageEvent('notifications-reply', (detail) => detail.action === 'status',
    { after, timeout: 60000 });
  assert.equal(reply.detail.ok, true, JSON.stringify(reply.detail));
  return reply.detail.result;
}

// The dialogs attached to the main window (X11).
async function errorDialogs() {
  const transient = [];
  for (const id of await windows('Orvex')) {
    if (/window id #/.test(execFileSync('xprop', ['-id', id, 'WM_TRANSIENT_FOR'], { encoding: 'utf8' }))) transient.push(id);
  }
  return transient;
}

// The one dialog attached to the main window, read as a screen reader reads it: the service
// error dialog, whose message gives the cause (`cause`, a pattern) and where the log is.
async function dialogSays(cause) {
  const attached = await waitFor('the dialog', async () => {
    const shown = await errorDialogs();
    return shown.length ? shown : undefined;
  }, { timeout: 60000 });
  assert.equal(attached.length, 1, 'one dialog says why');
  const [dialog, ...others] = await waitFor('the dialog on the accessibility bus', async () => {
    const dialogs = await desktop.dialogs();
    return dialogs.length ? dialogs : undefined;
  }, { timeout: 30000 });
  assert.deepEqual(others, []);
  const [title, message, ...rest] = dialog.texts;
  assert.equal(title, 'Orvex could not start', JSON.stringify(dialog));
  assert.match(message, cause);
  assert.ok(message.endsWith(`See ${launcherLog}.`), message);
  assert.deepEqual(rest.slice(-2), ['Retry', 'Quit']);
}

async function alertArrives(title) {
  const seen = desktop.notifications().length;
  const raised = (await service.raiseAlert({ title, body: `${title}: body` })).alerts[0];
  const notification = await waitFor(`the notification "${title}"`, () => desktop.notifications().slice(seen)
    .find((line) => line.summary === title), { timeout: 60000 });
  return { raised, notification };
}

async function badgeShows(count) {
  await service.setBadge(count);
  await waitFor(`the badge of ${count}`, () => lastBadge(desktop)?.count === count, { timeout: 60000 });
}

function mount(...args) {
  execFileSync('mount', args);
  mounts.push(args[args.length - 1]);
}

function unmount(path) {
  execFileSync('umount', [path]);
  mounts.splice(mounts.lastIndexOf(path), 1);
}

// A folder or file that even root cannot write: a read-only bind mount of itself.
function readOnly(path) {
  if (!existsSync(path)) mkdirSync(path, { recursive: true });
  mount('--bind', path, path);
  execFileSync('mount', ['-o', 'remount,bind,ro', path]);
}

function preferencesHold(key, value) {
  return new RegExp(`<key>${key}</key>\\s*<string>${value}</string>`).test(text(preferencesFile));
}

// The preferences as the user left them: a marker of their own, nothing else.
function writeUserPreferences() {
  mkdirSync(preferencesDirectory, { recursive: true });
  writeFileSync(preferencesFile, plistXml({ FaultMatrixMarker: 'kept' }));
}

// Nothing of the user's is lost: the service's state, the preferences.
function assertNothingLost({ state = stateMarker } = {}) {
  assert.equal(text(state), 'kept through every fault\n', `the state directory still holds ${state}`);
  assert.ok(preferencesHold('FaultMatrixMarker', 'kept'), `the preferences are kept:\n${text(preferencesFile)}`);
}

before(async () => {
  mkdirSync(stateDirectory, { recursive: true, mode: 0o700 });
  writeFileSync(stateMarker, 'kept through every fault\n');
  writeUserPreferences();
  await startDesktop();
  launch();
  await pageLoadedAfter(0);
});

after(async () => {
  for (const instance of started) instance.kill();
  desktop?.stop();
  for (const path of [...mounts].reverse()) {
    try { execFileSync('umount', [path]); } catch { /* already gone */ }
  }
});

// Each row: its name and what it does; a failing row reports the logs.
function row(name, body) {
  test(name, { timeout: 480000 }, async (t) => {
    try {
      await body();
    } catch (error) {
      t.diagnostic(report());
      // The next row starts from a known state.
      orvex?.kill();
      orvex = undefined;
      throw error;
    }
  });
}

// ---- Faults while Orvex and its service run ----

// SIGKILL as the kernel's out-of-memory killer sends it, SIGABRT as a failed assertion ends a
// process. (A SIGSEGV sent from outside is no crash: the engine's own handler lets it go.)
for (const signal of ['SIGKILL', 'SIGABRT']) {
  row(`the web process ends by ${signal}: the page comes back by itself`, async () => {
    await ensureRunning();
    const [webProcess] = await waitFor('the web process', () => {
      const found = descendantsNamed(orvex.process.pid, 'WebKitWebProc');
      return found.length ? found : undefined;
    }, { timeout: 30000 });
    const after = await service.lastPageEvent();
    const since = logMark();
    process.kill(webProcess, signal);
    const loaded = await pageLoadedAfter(after);
    assert.equal(loaded.detail.url, `${service.origin}/`);
    assert.equal(loaded.detail.bridge, true, 'the new process has the bridge');
    assert.match(since(), /The page's web process (crashed|was ended for its memory use); loading the page again\./);
    await roundTrip();
    await alertArrives(`After ${signal} of the web process`);
    assertNothingLost();
  });
}

row('the notification server restarts: later alerts arrive and a click still opens them', async () => {
  await ensureRunning();
  await alertArrives('Before the restart');
  await stopDesktop();
  await startDesktop();
  const { raised, notification } = await alertArrives('After the restart');
  const after = await service.lastPageEvent();
  await gdbusCall('org.freedesktop.Notifications', '/org/freedesktop/Notifications',
    'com.quorlan.orvex.TestDesktop.Invoke', String(notification.id), 'default');
  const navigate = await service.waitForPageEvent('navigate', () => true, { after, timeout: 60000 });
  assert.equal(navigate.detail.detail, `${service.origin}/?alert=${raised.id}`);
  assertNothingLost();
});

row('no notification server at all: the page says so and Orvex runs on', async () => {
  await ensureRunning();
  await stopDesktop();
  try {
    const status = await roundTrip();
    assert.equal(status.authorization, 'denied', JSON.stringify(status));
    assert.equal(status.daemonAvailable, false, JSON.stringify(status));
    await service.raiseAlert({ title: 'Nobody to show it' });
    await service.setBadge(9);
    // Alerts and the badge keep being polled without a server; Orvex keeps answering.
    await roundTrip();
    await roundTrip();
  } finally {
    await startDesktop();
  }
  const status = await roundTrip();
  assert.equal(status.authorization, 'authorized', 'a server that comes later is used');
  assert.equal(status.daemonAvailable, true);
  await alertArrives('A server again');
  assertNothingLost();
});

row('a proxy in the environment that nothing answers: the local service is still reached directly', async () => {
  // Many networks set a proxy for the whole session; the service is on this machine.
  const deadProxy = 'http://127.0.0.1:9';
  const proxies = Object.fromEntries(['http_proxy', 'https_proxy', 'all_proxy'].flatMap((name) =>
    [[name, deadProxy], [name.toUpperCase(), deadProxy]]));
  await quitOrvex();
  const since = logMark();
  const after = await service.lastPageEvent();
  launch(bundle, { ...proxies, no_proxy: '', NO_PROXY: '' });
  await pageLoadedAfter(after);
  assert.doesNotMatch(since(), /startup failed/);
  await badgeShows(13);
  await alertArrives('Past the proxy');
  await roundTrip();
  await quitOrvex();
  await ensureRunning();
  assertNothingLost();
});

row('the user manager re-executes while Orvex runs', async () => {
  await ensureRunning();
  const before = await mainPid(unit);
  assert.ok(before > 0);
  await systemctl('daemon-reexec');
  await waitFor('the manager to run again', async () =>
    ['running', 'degraded'].includes(await systemctlState('is-system-running')), { timeout: 60000 });
  assert.equal(await mainPid(unit), before, 'the service ran on through the re-execution');
  assert.equal(await service.healthy(), true);

  // The manager still supervises the service: killed, it comes back.
  await systemctl('kill', '--signal=KILL', unit);
  await waitFor('a new service process to answer', async () => {
    const now = await mainPid(unit);
    return now > 0 && now !== before && await service.healthy();
  }, { timeout: 90000 });
  // A count no earlier row left on the badge.
  await badgeShows(14);

  // Orvex asks the manager again: Reload, then a whole new start sequence.
  let after = await service.lastPageEvent();
  await activateAction('reloadWindow');
  await pageLoadedAfter(after);
  await quitOrvex();
  const since = logMark();
  after = await service.lastPageEvent();
  launch();
  await pageLoadedAfter(after);
  assert.doesNotMatch(since(), /startup failed/);
  await roundTrip();
  assertNothingLost();
});

row('the service answers past the time-outs: the window stays responsive and catches up', async () => {
  await ensureRunning();
  const { nativeAbandoned } = await service.configure({ nativeDelayMs: 5000 });
  try {
    await service.setBadge(17);
    // The shell's requests time out meanwhile: their answers find no one to take them.
    await waitFor('a request of the shell given up', async () =>
      (await service.configure({})).nativeAbandoned > nativeAbandoned, { timeout: 60000 });
    for (let round = 0; round < 3; ++round) await roundTrip();
    const after = await service.lastPageEvent();
    await activateAction('reloadWindow');
    await pageLoadedAfter(after);
  } finally {
    await service.configure({ nativeDelayMs: 0 });
  }
  await waitFor('the badge of 17', () => lastBadge(desktop)?.count === 17, { timeout: 60000 });
  await alertArrives('After the slow answers');
  await roundTrip();
  assertNothingLost();
});

// The HTTP client reads at most 4 MiB of a body: a larger answer is refused, a large one below
// that is read.
for (const { padding, count, accepted } of [
  { padding: 3 * MiB, count: 21, accepted: true },
  { padding: 5 * MiB, count: 22, accepted: false },
]) {
  row(`an answer of ${padding / MiB} MiB is ${accepted ? 'read' : 'refused'} and Orvex runs on`, async () => {
    await ensureRunning();
    await service.configure({ nativePaddingBytes: padding });
    try {
      await service.setBadge(count);
      if (accepted) {
        await waitFor(`the badge of ${count}`, () => lastBadge(desktop)?.count === count, { timeout: 60000 });
      } else {
        // Two padded answers sent after the count was set: at least one whole poll saw it.
        const { nativeBadgeAnswered } = await service.configure({});
        await waitFor('two padded badge answers', async () =>
          (await service.configure({})).nativeBadgeAnswered >= nativeBadgeAnswered + 2, { timeout: 60000 });
        for (let round = 0; round < 3; ++round) await roundTrip();
        assert.notEqual(lastBadge(desktop)?.count, count, 'the refused answer was not used');
      }
    } finally {
      await service.configure({ nativePaddingBytes: 0 });
    }
    await badgeShows(count + 100);
    await alertArrives(`After the ${padding / MiB} MiB answers`);
    assert.equal(orvex.process.exitCode, null);
    assertNothingLost();
  });
}

// ---- Faults met at launch ----

// The logs cannot be written: the folder on a full disk (a small file system of its own,
// filled), or the service's log read-only. The service starts, and the page loads.
for (const { name, prepare, cleanup } of [
  { name: 'the log folder is on a full disk', prepare: () => {
    mount('-t', 'tmpfs', '-o', 'size=256k,mode=0700', 'tmpfs', logsDirectory);
    try {
      execFileSync('dd', ['if=/dev/zero', `of=${join(logsDirectory, 'filler')}`, 'bs=4k'], { stdio: 'ignore' });
    } catch { /* ends when the disk is full */ }
  }, cleanup: () => unmount(logsDirectory) },
  { name: "the service's log is read-only", prepare: () => {
    writeFileSync(join(logsDirectory, 'service.log'), '', { flag: 'a' });
    readOnly(join(logsDirectory, 'service.log'));
  }, cleanup: () => unmount(join(logsDirectory, 'service.log')) },
]) {
  row(`${name}: the service starts and the page loads`, async () => {
    await quitOrvex();
    await systemctl('stop', unit);
    prepare();
    try {
      launch();
      await waitFor('the service to answer', () => service.healthy(), { timeout: 120000 });
      await pageLoadedAfter(0);
      await roundTrip();
      await alertArrives(`When ${name}`);
      assert.equal((await systemctl('show', '--property=ActiveState', '--value', unit)).trim(), 'active');
      assertNothingLost();
    } finally {
      await quitOrvex();
      // The service holds its log open there.
      await systemctl('stop', unit);
      cleanup();
      // The service goes back to its own log.
      await systemctl('start', unit);
      await waitFor('the service to answer', () => service.healthy(), { timeout: 120000 });
    }
  });
}

// The whole log folder read-only: the manager cannot open the output file of the unit.
row('the log folder is read-only: Orvex says why the service cannot start and runs on', async () => {
  await quitOrvex();
  await systemctl('stop', unit);
  mount('-t', 'tmpfs', '-o', 'ro,size=64k,mode=0700', 'tmpfs', logsDirectory);
  try {
    launch();
    await waitFor('the start failure', () => /Background service startup failed/.test(orvex.output),
      { timeout: 180000, interval: 500 });
    await dialogSays(/^The background service (kept failing and was )?stopped: it exited with status 209 \(the service manager could not open its log file\)\./);
    assert.equal(orvex.process.exitCode, null);
    // The log folder cannot hold the log either: Orvex's own lines go to its standard error.
    assert.match(orvex.output, /Background service startup failed: The background service (kept failing and was )?stopped: it exited with status 209 \(the service manager could not open its log file\)\./, orvex.output);
    assertNothingLost();
  } finally {
    await quitOrvex();
    unmount(logsDirectory);
  }
  launch();
  await pageLoadedAfter(0);
  await roundTrip();
  await quitOrvex();
});

// ---- Faults during a takeover from the legacy service ----

// Where the bundle that takes over is copied to.
const takeoverCopy = join(home, 'Takeover', 'Orvex.app');


const launchctl = (...args) => run(join(bundle, 'Contents/Helpers/launchctl'), args, { timeout: 30000 })
  .then(({ stdout }) => ({ status: 0, stdout }), (error) => ({ status: error.code, stdout: error.stdout ?? '' }));
const legacyTarget = () => `gui/${process.getuid()}/${legacyLabel}`;
const legacyService = new Service(bundle);
legacyService.origin = 'http://127.0.0.1:4789';
legacyService.token = () => readFileSync(join(legacyState, 'session-token'), 'utf8').trim();

// The legacy service loaded from its definition and answering, whatever ran before. From here
// on Orvex talks to the service on the legacy port, with the legacy state.
async function stageLegacyService() {
  await quitOrvex();
  service = legacyService;
  mkdirSync(legacyState, { recursive: true, mode: 0o700 });
  if (!existsSync(legacyMarker)) writeFileSync(legacyMarker, 'kept through every fault\n');
  mkdirSync(join(home, 'Emro Workspace', 'logs'), { recursive: true });
  mkdirSync(legacyDirectory, { recursive: true });
  if ((await launchctl('print', legacyTarget())).status !== 0) {
    const node = readlinkSync(join(bundle, 'Contents/Resources/node/bin/node'));
    writeFileSync(legacyPlist, plistXml({
      Label: legacyLabel,
      ProgramArguments: [node, join(bundle, 'Contents/Resources/service/server.mjs')],
      EnvironmentVariables: { EMRO_DURABLE_PORT: '4789', ...carried },
      StandardOutPath: join(home, 'Emro Workspace', 'logs', 'legacy.log'),
      KeepAlive: true,
      RunAtLoad: true,
    }));
    // What ran on the legacy port before (a bundled service of an earlier row) makes room.
    await run(join(takeoverBundle(bundle, takeoverCopy), 'Contents/MacOS/Orvex'), ['--unregister-service'], { timeout: 120000 })
      .catch(() => {});
    const loaded = await launchctl('bootstrap', `gui/${process.getuid()}`, legacyPlist);
    assert.equal(loaded.status, 0, loaded.stdout);
  }
  await waitFor('the legacy service to answer', () => legacyService.healthy(), { timeout: 60000 });
}

function assertLegacyWorkspaceKept() {
  assert.equal(text(legacyMarker), 'kept through every fault\n', 'the legacy workspace is untouched');
}

row("the legacy definition's folder is read-only: the takeover is rolled back and the legacy service runs on", async () => {
  await stageLegacyService();
  readOnly(legacyDirectory);
  const since = logMark();
  try {
    launch(takeoverBundle(bundle, takeoverCopy));
    await waitFor('the rollback in the launcher log', () => /Background service startup failed: .*Read-only file system/.test(since()),
      { timeout: 180000, interval: 500 });
    await waitFor('the legacy service restored', () => /Restored local\.emro-durable-app/.test(since()), { timeout: 120000 });
    await waitFor('the legacy job to be loaded again', async () => (await launchctl('print', legacyTarget())).status === 0,
      { timeout: 60000 });
    await waitFor('the legacy service to answer again', () => legacyService.healthy(), { timeout: 90000 });
    assert.ok(existsSync(legacyPlist), 'the legacy definition is kept');
    await dialogSays(/Read-only file system/);
    assert.equal(orvex.process.exitCode, null);
    // The saved environment remembers where the user's data lives.
    assert.deepEqual(stringDictionary(text(preferencesFile), 'serviceEnvironment'), carried);
    assertLegacyWorkspaceKept();
    assertNothingLost();
  } finally {
    await quitOrvex();
    unmount(legacyDirectory);
  }
});

row('the preferences folder is unwritable during a takeover: the legacy definition is kept until it can be recorded', async () => {
  await stageLegacyService();
  // The saved environment of an earlier takeover is gone: only the legacy definition knows.
  writeUserPreferences();
  readOnly(preferencesDirectory);
  let since = logMark();
  try {
    launch(takeoverBundle(bundle, takeoverCopy));
    await pageLoadedAfter(0);
    await waitFor('the kept definition in the launcher log',
      () => /Kept the definition of local\.emro-durable-app/.test(since()), { timeout: 60000 });
    assert.ok(existsSync(legacyPlist), 'the legacy definition is kept');
    assert.doesNotMatch(since(), /startup failed/);
    const environment = environmentOf(await mainPid(unit));
    for (const [name, value] of Object.entries(carried)) assert.equal(environment[name], value, name);
    assert.equal(stringDictionary(text(preferencesFile), 'serviceEnvironment'), undefined, 'nothing could be saved');
    await roundTrip();
    assertLegacyWorkspaceKept();
  } finally {
    await quitOrvex();
    unmount(preferencesDirectory);
  }
  // Once the preferences can be written, the next launch records the environment and only
  // then deletes the definition.
  since = logMark();
  const after = await service.lastPageEvent();
  launch(takeoverBundle(bundle, takeoverCopy));
  try {
    await waitFor('the legacy definition to be deleted', () => !existsSync(legacyPlist), { timeout: 120000 });
    assert.deepEqual(stringDictionary(text(preferencesFile), 'serviceEnvironment'), carried);
    assert.match(since(), /Replaced local\.emro-durable-app after the bundled service became healthy/);
    await pageLoadedAfter(after);
    await roundTrip();
    assertLegacyWorkspaceKept();
    assertNothingLost();
  } finally {
    await quitOrvex();
  }
});

row('the legacy definition holds a value that is not a string: its state is carried over and the definition is kept', async () => {
  await stageLegacyService();
  // The predecessor runs from its definition, which a hand edit then gave a variable that is
  // no string: Orvex cannot read all of it, so it may hold more than the preferences record.
  const definition = text(legacyPlist);
  const edited = definition.replace(/(<key>EnvironmentVariables<\/key>\s*<dict>)/,
    '$1<key>EMRO_VERBOSE</key><true/>');
  assert.notEqual(edited, definition);
  writeFileSync(legacyPlist, edited);
  writeUserPreferences();
  const since = logMark();
  try {
    launch(takeoverBundle(bundle, takeoverCopy));
    await pageLoadedAfter(0);
    await waitFor('the kept definition in the launcher log',
      () => /Kept the definition of local\.emro-durable-app: Orvex cannot read it in full: /.test(since()),
      { timeout: 60000 });
    assert.equal(text(legacyPlist), edited, 'the legacy definition is kept as it was');
    assert.doesNotMatch(since(), /startup failed/);
    assert.notEqual((await launchctl('print', legacyTarget())).status, 0, 'the legacy service is stopped');
    const environment = environmentOf(await mainPid(unit));
    for (const [name, value] of Object.entries(carried)) assert.equal(environment[name], value, name);
    assert.equal(environment.EMRO_VERBOSE, undefined);
    assert.deepEqual(stringDictionary(text(preferencesFile), 'serviceEnvironment'), carried);
    await roundTrip();
    assertLegacyWorkspaceKept();
  } finally {
    await quitOrvex();
  }
});

// ---- A damaged bundle ----

row("the bundle's launchctl helper is missing: Orvex says which and keeps running", async () => {
  service = bundledService;
  const damaged = join(home, 'Damaged', 'Orvex.app');
  mkdirSync(join(home, 'Damaged'), { recursive: true });
  cpSync(bundle, damaged, { recursive: true, verbatimSymlinks: true });
  const helper = join(damaged, 'Contents/Helpers/launchctl');
  rmSync(helper);
  const since = logMark();
  launch(damaged);
  try {
    await waitFor('the failure in the launcher log', () => /startup failed/.test(since()), { timeout: 120000, interval: 500 });
    assert.ok(since().includes(`Background service startup failed: Cannot run ${helper}: No such file or directory`), since());
    await dialogSays(new RegExp(`^Cannot run ${helper.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}: No such file or directory`));
    assert.equal(orvex.process.exitCode, null);
    // The service registered before is left as it was.
    assert.equal(await legacyService.healthy(), true);
  } finally {
    await quitOrvex();
  }
  assertNothingLost();
});
