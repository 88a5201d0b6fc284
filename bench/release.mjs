// Orvex with its window closed long enough for its page to be let go, in one private session:
// what the closed window costs before and after, and how fast the page is back when shown.
//
//   node bench/release.mjs BUNDLE RESULTS.jsonl
//
// Runs inside scripts/with-user-manager.sh and scripts/headless-session.sh. Each round starts
// Orvex with its service already running and appends one JSON line to RESULTS: start to the
// page's load event; PSS and idle CPU shown; the same hidden before the release and after it;
// the time from showing the released window (the application's Activate, as a second launch
// or the launcher icon asks) to the page's load event and to the window mapped; the time to
// the window mapped when it is shown again before the delay. Rounds alternate the hidden
// page's timer throttling on and off (ORVEX_HIDDEN_TIMER_THROTTLING). Settings (environment):
//   BENCH_RELEASE_RUNS    rounds (default 4)
//   BENCH_IDLE_SECONDS    each idle period whose CPU time is taken (default 60)
//   BENCH_SETTLE_SECONDS  from a change (load, hide, release) to the period (default 5)
import { spawn } from 'node:child_process';
import { appendFileSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Service, activateAction, applicationId, gdbusCall, waitFor, windows } from '../tests/e2e/lib/session.mjs';
import { plistXml } from '../tests/e2e/lib/agents.mjs';
import { startDesktop } from './lib/desktop.mjs';
import { commandName, cpuSeconds, memory, processTree, stopTree } from './lib/processes.mjs';

const [bundle, resultsPath] = process.argv.slice(2);
if (!bundle || !resultsPath) {
  console.error('usage: release.mjs BUNDLE RESULTS.jsonl');
  process.exit(2);
}
const setting = (name, fallback) => Number(process.env[name] ?? fallback);
const runs = setting('BENCH_RELEASE_RUNS', 4);
const idleSeconds = setting('BENCH_IDLE_SECONDS', 60);
const settleSeconds = setting('BENCH_SETTLE_SECONDS', 5);
// Long enough for the hidden period before the release to be measured whole.
const delaySeconds = settleSeconds + idleSeconds + 10;

const log = (text) => console.log(`bench: ${text}`);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const service = new Service(bundle);
const home = process.env.HOME;
const preferencesFile = join(process.env.XDG_CONFIG_HOME ?? join(home, '.config'), 'orvex',
  'com.quorlan.orvex.plist');
const key = 'OrvexHiddenPageReleaseSeconds';

// Sets the delay in the user defaults, keeping whatever else Orvex stored there.
function setReleaseDelay(seconds) {
  const entry = `<key>${key}</key><integer>${seconds}</integer>`;
  if (!existsSync(preferencesFile)) {
    mkdirSync(join(preferencesFile, '..'), { recursive: true });
    writeFileSync(preferencesFile, plistXml({}).replace('<dict></dict>', `<dict>${entry}</dict>`));
    return;
  }
  const text = readFileSync(preferencesFile, 'utf8')
    .replace(new RegExp(`<key>${key}</key>\\s*<integer>-?\\d+</integer>`), '');
  const at = text.lastIndexOf('</dict>');
  writeFileSync(preferencesFile, text.slice(0, at) + entry + text.slice(at));
}

const webProcesses = (root) => processTree(root).filter((p) => !p.zombie && commandName(p.pid).startsWith('WebKitWebProces'));

// CPU a minute of the tree over an idle period, and its PSS at the end.
async function idlePeriod(root) {
  const before = cpuSeconds(root);
  await sleep(idleSeconds * 1000);
  const after = cpuSeconds(root);
  const sample = memory(root);
  const byProcess = {};
  for (const part of sample.parts) byProcess[part.name] = Math.round(((byProcess[part.name] ?? 0) + part.pss / 1024) * 10) / 10;
  return {
    cpuSecondsPerMinute: ((after.tree - before.tree) * 60) / idleSeconds,
    pssMiB: sample.pssMiB,
    pssByProcess: byProcess,
    // By process name, a minute; clock ticks, which keep the time of threads that ended.
    cpuByProcess: Object.fromEntries(Object.entries(after.byName).map(([name, seconds]) =>
      [name, Math.round(((seconds - (before.byName[name] ?? 0)) * 60 * 1000) / idleSeconds) / 1000])),
  };
}

const activate = () => gdbusCall(applicationId, '/com/quorlan/orvex', 'org.gtk.Application.Activate', '{}');
const shownWindow = () => waitFor('the window to show', async () => (await windows('Orvex')).length > 0,
  { timeout: 60000, interval: 20 });

async function close() {
  await activateAction('performClose');
  await waitFor('the window to hide', async () => (await windows('Orvex')).length === 0, { timeout: 30000 });
}

async function round(index) {
  const throttled = index % 2 === 0;
  const env = { ...process.env, ...(throttled ? {} : { ORVEX_HIDDEN_TIMER_THROTTLING: '0' }) };
  const after = await service.lastPageEvent();
  const startedAt = Date.now();
  const child = spawn(join(bundle, 'Contents/MacOS/Orvex'), [], { env, stdio: ['ignore', 'pipe', 'pipe'], detached: true });
  let output = '';
  for (const stream of [child.stdout, child.stderr]) stream.on('data', (chunk) => { output += chunk; });
  try {
    const loaded = await service.waitForPageEvent('loaded', (detail) => detail.orvexNative === 'true',
      { after, timeout: 120000 });
    const result = { throttled, delaySeconds, idleSeconds, startToLoadMs: Date.parse(loaded.time) - startedAt };
    await sleep(settleSeconds * 1000);
    result.shown = await idlePeriod(child.pid);

    const hiddenAt = Date.now();
    await close();
    await sleep(settleSeconds * 1000);
    result.hiddenBefore = await idlePeriod(child.pid);
    await waitFor('the page to be let go', () => webProcesses(child.pid).length === 0,
      { timeout: (delaySeconds + 60) * 1000, interval: 100 });
    result.releasedAfterSeconds = (Date.now() - hiddenAt) / 1000;
    await sleep(settleSeconds * 1000);
    result.hiddenAfter = await idlePeriod(child.pid);

    const beforeShow = await service.lastPageEvent();
    const shownAt = Date.now();
    await activate();
    await shownWindow();
    result.releasedShowToMapMs = Date.now() - shownAt;
    const back = await service.waitForPageEvent('loaded', (detail) => detail.orvexNative === 'true',
      { after: beforeShow, timeout: 60000 });
    result.releasedShowToLoadMs = Date.parse(back.time) - shownAt;

    await sleep(settleSeconds * 1000);
    await close();
    await sleep(2000);
    const keptAt = Date.now();
    await activate();
    await shownWindow();
    result.keptShowToMapMs = Date.now() - keptAt;
    appendFileSync(resultsPath, `${JSON.stringify(result)}\n`);
    log(`round ${index + 1}${throttled ? '' : ' (no timer throttling)'}: start to load ${result.startToLoadMs} ms; ` +
      `CPU a minute shown ${result.shown.cpuSecondsPerMinute.toFixed(2)}, hidden ${result.hiddenBefore.cpuSecondsPerMinute.toFixed(2)}, ` +
      `released ${result.hiddenAfter.cpuSecondsPerMinute.toFixed(2)} s; PSS ${result.shown.pssMiB.toFixed(1)} / ` +
      `${result.hiddenBefore.pssMiB.toFixed(1)} / ${result.hiddenAfter.pssMiB.toFixed(1)} MiB; ` +
      `released back to load ${result.releasedShowToLoadMs} ms (mapped ${result.releasedShowToMapMs} ms), ` +
      `kept mapped ${result.keptShowToMapMs} ms`);
  } catch (error) {
    throw new Error(`${error.message}\n--- Orvex output\n${output.slice(-3000)}`);
  } finally {
    await stopTree(child.pid);
  }
}

const started = [];
try {
  started.push(await startDesktop());
  setReleaseDelay(delaySeconds);
  // The first launch registers and starts the service; from then on it is running.
  log('first launch of Orvex: registering the service');
  const first = spawn(join(bundle, 'Contents/MacOS/Orvex'), [], { stdio: 'ignore', detached: true });
  try {
    await waitFor('the service', () => service.healthy(), { timeout: 120000 });
    await service.waitForPageEvent('loaded', (detail) => detail.orvexNative === 'true', { timeout: 120000 });
  } finally {
    await stopTree(first.pid);
  }
  await waitFor('the service after Orvex quit', () => service.healthy(), { timeout: 30000 });
  for (let index = 0; index < runs; index += 1) await round(index);
} finally {
  for (const child of started) if (child.exitCode === null) child.kill('SIGTERM');
}
