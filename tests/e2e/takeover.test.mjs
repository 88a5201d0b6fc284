// Taking over from the predecessor's agent, "local.emro-durable-app", loaded from the home's
// Library/LaunchAgents: its state carries over, it is stopped, and its definition is deleted
// only once the bundled service has answered healthy.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, readlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { systemctl } from './lib/session.mjs';
import { bundle, startSession, stopSession, waitFor } from './lib/fixture.mjs';
import { environmentOf, mainPid, plistXml, stringDictionary, takeoverBundle } from './lib/agents.mjs';

const run = promisify(execFile);
const home = process.env.HOME;
const legacyLabel = 'local.emro-durable-app';
const legacyPlist = join(home, 'Library/LaunchAgents', `${legacyLabel}.plist`);
const legacyState = join(home, 'Emro Workspace', 'state');
const marker = join(legacyState, 'workspace-marker');
const bundledUnit = 'com.quorlan.orvex.service.service';
// The five variables a takeover carries over, as the legacy agent defines them.
const carried = {
  EMRO_DURABLE_STATE: legacyState,
  EMRO_DURABLE_PROJECT: join(home, 'Emro Workspace', 'project'),
  EMRO_CODING_AGENT_DIR: join(home, 'Emro Workspace', 'agent'),
  ORVEX_WEB_ORIGIN: 'https://legacy.example.test',
  ORVEX_API_ORIGIN: 'https://api.legacy.example.test',
};
// How long the bundled service holds healthz at not ready after it starts: long enough to be
// seen starting by several samples even when one takes its whole 3-s limit on a loaded
// machine, and well inside the 24 seconds the start sequence waits for health.
const readyDelayMs = 10000;


const launchctl = (copy, ...args) => run(join(copy, 'Contents/Helpers/launchctl'), args, { timeout: 30000 })
  .then(({ stdout, stderr }) => ({ status: 0, stdout, stderr }),
    (error) => ({ status: error.code, stdout: error.stdout ?? '', stderr: error.stderr ?? '' }));
const legacyTarget = () => `gui/${process.getuid()}/${legacyLabel}`;

// healthz as it answers now: 'ready', 'starting' (answered, not ready) or 'none'.
async function health(origin) {
  try {
    const response = await fetch(`${origin}/healthz`, { signal: AbortSignal.timeout(3000) });
    const answer = await response.json();
    return answer.ready === true ? 'ready' : 'starting';
  } catch {
    return 'none';
  }
}

// What the programs wrote, for the report of a failing test.
function logs() {
  const tail = (path) => (existsSync(path) ? readFileSync(path, 'utf8').split('\n').slice(-30).join('\n') : '(none)');
  return [
    `launcher.log:\n${tail(join(home, 'Library/Logs/Orvex/launcher.log'))}`,
    `service.log:\n${tail(join(home, 'Library/Logs/Orvex/service.log'))}`,
    `legacy.log:\n${tail(join(home, 'Emro Workspace/logs/legacy.log'))}`,
    `Orvex:\n${session?.orvex.output.slice(-3000) ?? '(not started)'}`,
  ].join('\n');
}

let session;
let copy;
let legacyToken;
after(() => stopSession(session));

before(async () => {
  copy = takeoverBundle(bundle, join(home, 'Applications', 'Orvex.app'),
    { ORVEX_SAMPLE_READY_DELAY_MS: String(readyDelayMs) });
  // The predecessor: the reference service run by the system's Node.js under the legacy label.
  mkdirSync(legacyState, { recursive: true, mode: 0o700 });
  writeFileSync(marker, 'kept across the takeover\n');
  const legacyLogs = join(home, 'Emro Workspace', 'logs');
  mkdirSync(legacyLogs, { recursive: true });
  mkdirSync(join(home, 'Library/LaunchAgents'), { recursive: true });
  const node = readlinkSync(join(bundle, 'Contents/Resources/node/bin/node'));
  writeFileSync(legacyPlist, plistXml({
    Label: legacyLabel,
    ProgramArguments: [node, join(bundle, 'Contents/Resources/service/server.mjs')],
    EnvironmentVariables: { EMRO_DURABLE_PORT: '4789', ...carried, EMRO_LEGACY_ONLY: 'not carried' },
    StandardOutPath: join(legacyLogs, 'legacy.log'),
    KeepAlive: true,
    RunAtLoad: true,
  }));
  const bootstrap = await launchctl(copy, 'bootstrap', `gui/${process.getuid()}`, legacyPlist);
  assert.equal(bootstrap.status, 0, 'the legacy agent loads');
  await waitFor('the legacy service to answer', async () => (await health('http://127.0.0.1:4789')) === 'ready',
    { timeout: 60000 });
  legacyToken = readFileSync(join(legacyState, 'session-token'), 'utf8').trim();
});

test('the takeover carries the legacy state over, stops the legacy agent and deletes its definition once healthy', async (t) => {
  try {
    await takeover();
  } catch (error) {
    t.diagnostic(logs());
    throw error;
  }
});

async function takeover() {
  const printed = await launchctl(copy, 'print', legacyTarget());
  assert.equal(printed.status, 0);
  assert.ok(printed.stdout.includes(`path = ${legacyPlist}\n`), printed.stdout);
  const legacyPid = await mainPid(`${legacyLabel}.service`);
  assert.ok(legacyPid > 0, 'the legacy service runs');

  session = await startSession([], { bundlePath: copy });
  const { service } = session;
  // The new service must keep the legacy state directory, so its token is found there.
  service.token = () => readFileSync(join(legacyState, 'session-token'), 'utf8').trim();

  // Each sample looks at the definition first and at healthz after it: a definition already
  // gone while the service still answers "not ready" was deleted too early.
  const samples = [];
  let sampling = true;
  const sampler = (async () => {
    while (sampling) {
      const definitionPresent = existsSync(legacyPlist);
      samples.push({ definitionPresent, health: await health(service.origin) });
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
  })();
  try {
    const loaded = await service.waitForPageEvent('loaded', (detail) => detail.orvexNative === 'true',
      { timeout: 120000 });
    assert.equal(loaded.detail.url, `${service.origin}/`);
    await waitFor('the legacy definition to be deleted', () => !existsSync(legacyPlist), { timeout: 30000 });
  } finally {
    sampling = false;
    await sampler;
  }
  assert.ok(samples.some((sample) => sample.definitionPresent && sample.health === 'starting'),
    'the definition was still there while the bundled service was starting');
  assert.deepEqual(samples.filter((sample) => !sample.definitionPresent && sample.health === 'starting'), [],
    'the definition was deleted only after the service answered healthy');

  // The legacy agent is stopped and stays stopped.
  const legacyPrint = await launchctl(copy, 'print', legacyTarget());
  assert.equal(legacyPrint.status, 113, legacyPrint.stdout + legacyPrint.stderr);
  assert.match(legacyPrint.stderr, /Could not find service "local\.emro-durable-app"/);
  // "inactive" is also what a unit that never existed reports: its program is gone and its
  // unit with it.
  assert.throws(() => process.kill(legacyPid, 0), { code: 'ESRCH' }, 'the legacy program still runs');
  assert.equal((await systemctl('show', '--property=LoadState', '--value', '--', `${legacyLabel}.service`)).trim(), 'not-found');

  // The bundled service runs with the carried-over variables, the bundle's port, and nothing
  // else of the legacy environment.
  const environment = environmentOf(await mainPid(bundledUnit));
  for (const [name, value] of Object.entries(carried)) assert.equal(environment[name], value, name);
  assert.equal(environment.EMRO_DURABLE_PORT, '4789');
  assert.equal(environment.EMRO_LEGACY_ONLY, undefined);

  // Its state directory is the legacy one: the workspace is untouched and the new service's
  // token replaced the legacy one there.
  assert.equal(readFileSync(marker, 'utf8'), 'kept across the takeover\n');
  assert.notEqual(service.token(), legacyToken);
  await service.pageEvents();
  const alert = (await service.raiseAlert({ title: 'Carried over' })).alerts[0];
  assert.ok(alert.webURL.startsWith(`${carried.ORVEX_WEB_ORIGIN}/messages/`), alert.webURL);

  // The preferences remember the five variables, and only them.
  const preferences = readFileSync(join(process.env.XDG_CONFIG_HOME, 'orvex/com.quorlan.orvex.plist'), 'utf8');
  assert.deepEqual(stringDictionary(preferences, 'serviceEnvironment'), carried);

  const launcherLog = readFileSync(join(home, 'Library/Logs/Orvex/launcher.log'), 'utf8');
  assert.match(launcherLog, / Replaced local\.emro-durable-app after the bundled service became healthy; workspace data and configuration were retained\.\n/);
  assert.doesNotMatch(launcherLog, /Background service startup failed|Could not restore/);
}

test('a restart of the service after the takeover finds the carried-over state in the preferences', async () => {
  const { service } = session;
  const before = await mainPid(bundledUnit);
  await systemctl('restart', bundledUnit);
  const restarted = await waitFor('the service to run again', async () => {
    const pid = await mainPid(bundledUnit);
    return pid !== before && (await health(service.origin)) === 'ready' ? pid : undefined;
  }, { timeout: 90000 });
  assert.equal(existsSync(legacyPlist), false);
  const environment = environmentOf(restarted);
  for (const [name, value] of Object.entries(carried)) assert.equal(environment[name], value, name);
  assert.equal(readFileSync(marker, 'utf8'), 'kept across the takeover\n');
  await service.pageEvents();
});
