// How long Orvex's main loop is held up while the service manager is busy: the largest
// lateness of a 10-ms timer on the main loop (ORVEX_STALL_PROBE, see StallProbe), from
// Orvex's start to the page's load event. One sample of one case per call, each in a new
// private session (scripts/bench.sh), since each case needs a fresh account:
//
//   node bench/stall.mjs BUNDLE RESULTS.jsonl CASE
//
// CASE is "takeover" (the predecessor's agent takes 8 s to stop after SIGTERM) or "stale" (a
// job registered from another copy of Orvex, which takes as long to stop, is replaced).
// Appends {"case", "maxStallMs", "maxStallRawMs", "stopStallMs", "launchMs", "stoppingAfterMs"}
// to RESULTS: the stall from the start to the load without and with the time the main thread
// waited for a processor (see bench/lib/stall-probe.mjs), and the stall during the 8 s from the
// moment the slow service logged its SIGTERM. The first launch's figure comes from
// first-launch.mjs, which runs Orvex with the same probe.
import { execFile, spawn } from 'node:child_process';
import { appendFileSync, cpSync, existsSync, mkdirSync, readFileSync, readlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { Service, activateAction, waitFor } from '../tests/e2e/lib/session.mjs';
import { plistXml } from '../tests/e2e/lib/agents.mjs';
import { startDesktop } from './lib/desktop.mjs';
import { stopTree } from './lib/processes.mjs';
import { longestStall } from './lib/stall-probe.mjs';

const run = promisify(execFile);
const [bundle, resultsPath, which] = process.argv.slice(2);
if (!bundle || !resultsPath || !['takeover', 'stale'].includes(which)) {
  console.error('usage: stall.mjs BUNDLE RESULTS.jsonl takeover|stale');
  process.exit(2);
}
const home = process.env.HOME;
const stopDelayMs = 8000;
const definitionOf = (copy) => join(copy, 'Contents/Library/LaunchAgents/com.quorlan.orvex.service.plist');

// A copy of the bundle at `path` whose agent definition gets `change`.
function copyBundle(path, change) {
  mkdirSync(join(path, '..'), { recursive: true });
  cpSync(bundle, path, { recursive: true, verbatimSymlinks: true });
  writeFileSync(definitionOf(path), change(readFileSync(definitionOf(path), 'utf8')));
  return path;
}

const healthy = async (port) => {
  try {
    return (await (await fetch(`http://127.0.0.1:${port}/healthz`)).json()).ready === true;
  } catch {
    return false;
  }
};

// How many times a service has logged its SIGTERM in `log`.
const sigterms = (log) => (existsSync(log) ? readFileSync(log, 'utf8').split('SIGTERM received').length - 1 : 0);

// Orvex from `copy` until its page has loaded: the start and the load time, and when the
// service logging to `stopLog` was told to stop meanwhile.
async function launch(copy, { probe, quit = false, token, stopLog } = {}) {
  const before = stopLog ? sigterms(stopLog) : 0;
  let stoppingAt;
  let watching = Boolean(stopLog);
  const watcher = (async () => {
    while (watching && stoppingAt === undefined) {
      if (sigterms(stopLog) > before) stoppingAt = Date.now();
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
  })();
  const startedAt = Date.now();
  const orvex = spawn(join(copy, 'Contents/MacOS/Orvex'), [], {
    stdio: ['ignore', 'pipe', 'pipe'], detached: true,
    env: { ...process.env, ...(probe ? { ORVEX_STALL_PROBE: probe } : {}) },
  });
  let output = '';
  for (const stream of [orvex.stdout, orvex.stderr]) stream.on('data', (chunk) => { output += chunk; });
  try {
    const service = new Service(copy);
    if (token) service.token = token;
    // This launch's load: a service still running from before may hold an earlier one.
    const event = await waitFor('the page\'s load event', async () => (await service.pageEvents())
      .find((found) => found.type === 'loaded' && found.detail.orvexNative === 'true' &&
        Date.parse(found.time) >= startedAt), { timeout: 180000 }).catch((error) => {
      throw new Error(`${error.message}\n--- Orvex output\n${output.slice(-3000)}`);
    });
    const loadedAt = Date.parse(event.time);
    if (quit) {
      await activateAction('terminate');
      await new Promise((resolve) => { if (orvex.exitCode !== null) resolve(); else orvex.on('exit', resolve); });
    }
    return { startedAt, loadedAt, stoppingAt };
  } finally {
    watching = false;
    await watcher;
    await stopTree(orvex.pid);
  }
}

// The predecessor's agent, loaded from the home's definition, slow to stop.
async function takeover() {
  const copy = copyBundle(join(home, 'Applications/Orvex.app'), (definition) => definition.replace(
    /<key>EMRO_DURABLE_PORT<\/key>\s*<string>\d+<\/string>/, '<key>EMRO_DURABLE_PORT</key><string>4789</string>'));
  const state = join(home, 'Emro Workspace/state');
  mkdirSync(state, { recursive: true, mode: 0o700 });
  mkdirSync(join(home, 'Library/LaunchAgents'), { recursive: true });
  const plist = join(home, 'Library/LaunchAgents/local.emro-durable-app.plist');
  writeFileSync(plist, plistXml({
    Label: 'local.emro-durable-app',
    ProgramArguments: [readlinkSync(join(bundle, 'Contents/Resources/node/bin/node')),
      join(bundle, 'Contents/Resources/service/server.mjs')],
    EnvironmentVariables: { EMRO_DURABLE_PORT: '4789', EMRO_DURABLE_STATE: state,
      ORVEX_SAMPLE_STOP_DELAY_MS: String(stopDelayMs) },
    StandardOutPath: join(home, 'Emro Workspace/logs/legacy.log'),
    KeepAlive: true,
    RunAtLoad: true,
  }));
  await run(join(copy, 'Contents/Helpers/launchctl'), ['bootstrap', `gui/${process.getuid()}`, plist],
    { timeout: 30000 });
  await waitFor('the predecessor to answer', () => healthy(4789), { timeout: 60000 });
  return { copy, token: () => readFileSync(join(state, 'session-token'), 'utf8').trim(),
    stopLog: join(home, 'Emro Workspace/logs/legacy.log') };
}

// A job of another copy of Orvex, registered by that copy and left running as it quit.
async function stale() {
  const other = copyBundle(join(home, 'Other/Orvex.app'), (definition) => definition.replace(
    /<key>EnvironmentVariables<\/key>\s*<dict>/,
    `$&<key>ORVEX_SAMPLE_STOP_DELAY_MS</key><string>${stopDelayMs}</string>`));
  if (!readFileSync(definitionOf(other), 'utf8').includes('ORVEX_SAMPLE_STOP_DELAY_MS')) {
    throw new Error('could not add the stop delay to the other copy\'s agent definition');
  }
  await launch(other, { quit: true });
  return { copy: bundle, stopLog: join(home, 'Library/Logs/Orvex/service.log') };
}

const notifications = await startDesktop();
try {
  const { copy, token, stopLog } = which === 'takeover' ? await takeover() : await stale();
  const probe = join(home, `stall-${which}.txt`);
  const { startedAt, loadedAt, stoppingAt } = await launch(copy, { probe, token, stopLog });
  if (stoppingAt === undefined) throw new Error('the slow service was never told to stop');
  const result = { case: which, maxStallMs: longestStall(probe, startedAt, loadedAt),
    maxStallRawMs: longestStall(probe, startedAt, loadedAt, { raw: true }),
    stopStallMs: longestStall(probe, stoppingAt, stoppingAt + stopDelayMs),
    launchMs: loadedAt - startedAt, stoppingAfterMs: stoppingAt - startedAt };
  console.log(`bench: ${which}: the page loaded after ${result.launchMs} ms; the main loop's longest stall ` +
    `meanwhile was ${result.maxStallMs} ms (${result.maxStallRawMs} ms with the waits for a processor), ` +
    `${result.stopStallMs} ms during the 8 s of the stop from ${result.stoppingAfterMs} ms on`);
  appendFileSync(resultsPath, `${JSON.stringify(result)}\n`);
} finally {
  notifications.kill('SIGTERM');
}
