// Orvex, the bare web engine and Chromium side by side on the reference page, in one private
// session: alternating runs, a fresh web profile for each, the same measurements for all.
//
//   node bench/compare.mjs BUNDLE WEBVIEW RESULTS.jsonl
//
// Runs inside scripts/with-user-manager.sh and scripts/headless-session.sh. Each measured run
// appends one JSON line to RESULTS. Settings (environment):
//   BENCH_RUNS            runs of each program (default 7)
//   BENCH_WARMUP          unmeasured runs of each program first (default 1)
//   BENCH_IDLE_SECONDS    the idle period whose CPU time is taken (default 60)
//   BENCH_SETTLE_SECONDS  from the page's load to the memory sample (default 5)
//   BENCH_HIDDEN          0 leaves out Orvex's hidden period (default 1)
//   BENCH_SUBJECTS        which programs, in order (default orvex,webview,chromium)
//   BENCH_EXTRA_ENV       NAME=VALUE,... given to every program (for experiments)
import { spawn } from 'node:child_process';
import { appendFileSync, mkdtempSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { tmpdir } from 'node:os';
import { Service, activateAction, waitFor, windows } from '../tests/e2e/lib/session.mjs';
import { startDesktop } from './lib/desktop.mjs';
import { cpuSeconds, memory, runSeconds, stopTree } from './lib/processes.mjs';

const [bundle, webview, resultsPath] = process.argv.slice(2);
if (!bundle || !webview || !resultsPath) {
  console.error('usage: compare.mjs BUNDLE WEBVIEW RESULTS.jsonl');
  process.exit(2);
}
const setting = (name, fallback) => Number(process.env[name] ?? fallback);
const runs = setting('BENCH_RUNS', 7);
const warmup = setting('BENCH_WARMUP', 1);
const idleSeconds = setting('BENCH_IDLE_SECONDS', 60);
const settleSeconds = setting('BENCH_SETTLE_SECONDS', 5);
const measureHidden = setting('BENCH_HIDDEN', 1) !== 0;
const subjects = (process.env.BENCH_SUBJECTS ?? 'orvex,webview,chromium').split(',');
const extraEnv = Object.fromEntries((process.env.BENCH_EXTRA_ENV ?? '').split(',').filter(Boolean)
  .map((pair) => [pair.slice(0, pair.indexOf('=')), pair.slice(pair.indexOf('=') + 1)]));

const log = (text) => console.log(`bench: ${text}`);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const service = new Service(bundle);
const url = `${service.origin}/`;
const home = process.env.HOME;
const dataHome = process.env.XDG_DATA_HOME ?? join(home, '.local/share');
const cacheHome = process.env.XDG_CACHE_HOME ?? join(home, '.cache');

// WebKitGTK keeps a program's web data (storage, caches) under the XDG data and cache
// directories, in a folder named after the program (Orvex names itself "orvex"); removing it gives the next run a fresh
// profile. Everything else (the desktop's own caches, Orvex's preferences and its registered
// service) stays, as it would for a user.
function freshWebKitProfile(name) {
  for (const base of [dataHome, cacheHome]) rmSync(join(base, name), { recursive: true, force: true });
}

const programs = {
  orvex: {
    command: () => [join(bundle, 'Contents/MacOS/Orvex')],
    fresh: () => freshWebKitProfile('orvex'),
    isOwnLoad: (detail) => detail.orvexNative === 'true',
    // Closed as a user closes it, with its own Close action: the window hides, Orvex goes on.
    hide: async () => {
      await activateAction('performClose');
      await waitFor('the window to hide', async () => (await windows('Orvex')).length === 0, { timeout: 30000 });
    },
  },
  webview: {
    command: () => [webview, url],
    fresh: () => freshWebKitProfile('orvex-bench-webview'),
    isOwnLoad: (detail) => detail.orvexNative === null,
  },
  chromium: {
    command: (profile) => ['/usr/bin/chromium',
      // As root Chromium refuses to start with its sandbox; the web engine's sandbox is on.
      '--no-sandbox',
      `--user-data-dir=${profile}`, '--no-first-run', '--no-default-browser-check',
      // This machine has no outside network: nothing of Chromium's own may try to reach it.
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--disable-quic', '--password-store=basic', '--window-size=1180,800', `--app=${url}`],
    fresh: () => undefined,
    isOwnLoad: (detail) => detail.orvexNative === null,
  },
};

// PSS by process name, in MiB.
function pssByProcess(sample) {
  const byProcess = {};
  for (const part of sample.parts) {
    byProcess[part.name] = Math.round(((byProcess[part.name] ?? 0) + part.pss / 1024) * 10) / 10;
  }
  return byProcess;
}

// CPU seconds of each process name between two readings, rounded to 1 / `resolution` s.
function cpuByProcess(before, after, resolution = 100) {
  return Object.fromEntries(Object.entries(after.byName).map(([process, seconds]) =>
    [process, Math.round((seconds - (before.byName[process] ?? 0)) * resolution) / resolution]));
}

// One run: start, wait for the page's load event, sample memory a fixed time after it, take
// the CPU time of an idle period; for Orvex, close the window and take both again; stop.
async function measure(name, { keep }) {
  const program = programs[name];
  program.fresh();
  const profile = mkdtempSync(join(tmpdir(), `bench-${name}-`));
  const after = await service.lastPageEvent();
  const [command, ...args] = program.command(profile);
  let output = '';
  const startedAt = Date.now();
  const child = spawn(command, args, {
    env: { ...process.env, ...extraEnv }, stdio: ['ignore', 'pipe', 'pipe'], detached: true,
  });
  for (const stream of [child.stdout, child.stderr]) stream.on('data', (chunk) => { output += chunk; });
  try {
    const event = await service.waitForPageEvent('loaded', program.isOwnLoad,
      { after, timeout: 120000 }).catch((error) => {
      throw new Error(`${name}: ${error.message}\n${output.slice(-3000)}`);
    });
    const loadedAt = Date.parse(event.time);
    await sleep(Math.max(0, loadedAt + settleSeconds * 1000 - Date.now()));
    const memorySample = memory(child.pid);
    const before = cpuSeconds(child.pid);
    const beforeRun = runSeconds(child.pid);
    // A warm-up run only fills the caches; its idle minute would tell nothing new.
    if (keep) await sleep(idleSeconds * 1000);
    const afterIdle = cpuSeconds(child.pid);
    const afterRun = runSeconds(child.pid);
    // A web process that ended meanwhile would make the idle figure meaningless: say so.
    const processesAfterIdle = memory(child.pid).parts.map((part) => part.name);
    const result = {
      program: name,
      loadMs: loadedAt - startedAt,
      pssMiB: memorySample.pssMiB,
      rssMiB: memorySample.rssMiB,
      processes: memorySample.parts.length,
      pssByProcess: pssByProcess(memorySample),
      idleSeconds,
      idleCpuSeconds: afterIdle.tree - before.tree,
      idleCpuSecondsMainProcess: afterIdle.root - before.root,
      idleCpuByProcess: cpuByProcess(before, afterIdle),
      idleRunSeconds: afterRun.tree - beforeRun.tree,
      idleRunSecondsMainProcess: afterRun.root - beforeRun.root,
      processesAfterIdle,
      extraEnv,
      ...(/web process ended/.test(output) ? { note: output.match(/.*web process ended.*/)[0] } : {}),
    };
    log(`${keep ? '' : '(warm-up) '}${name}: loaded in ${result.loadMs} ms, ` +
      `PSS ${result.pssMiB.toFixed(1)} MiB in ${result.processes} processes, ` +
      `${keep ? `${result.idleCpuSeconds.toFixed(2)} s CPU over ${idleSeconds} s idle` : 'no idle period'}`);
    // The same idle period again with the window closed, after it has had the settling time;
    // the memory is sampled at its end, a minute or so after the window was hidden.
    if (keep && measureHidden && program.hide) {
      await program.hide();
      await sleep(settleSeconds * 1000);
      const hiddenBefore = cpuSeconds(child.pid);
      const hiddenBeforeRun = runSeconds(child.pid);
      await sleep(idleSeconds * 1000);
      const hiddenAfter = cpuSeconds(child.pid);
      const hiddenAfterRun = runSeconds(child.pid);
      const hiddenMemory = memory(child.pid);
      result.hidden = {
        pssMiB: hiddenMemory.pssMiB,
        rssMiB: hiddenMemory.rssMiB,
        pssByProcess: pssByProcess(hiddenMemory),
        idleCpuSeconds: hiddenAfter.tree - hiddenBefore.tree,
        idleCpuSecondsMainProcess: hiddenAfter.root - hiddenBefore.root,
        idleCpuByProcess: cpuByProcess(hiddenBefore, hiddenAfter),
        idleRunSeconds: hiddenAfterRun.tree - hiddenBeforeRun.tree,
        idleRunSecondsMainProcess: hiddenAfterRun.root - hiddenBeforeRun.root,
        idleRunByProcess: cpuByProcess(hiddenBeforeRun, hiddenAfterRun, 1000),
        processesAfterIdle: hiddenMemory.parts.map((part) => part.name),
      };
      log(`${name} hidden: PSS ${result.hidden.pssMiB.toFixed(1)} MiB, ` +
        `${result.hidden.idleCpuSeconds.toFixed(2)} s CPU over ${idleSeconds} s idle ` +
        `(${JSON.stringify(result.hidden.idleRunByProcess)})`);
    }
    if (keep) appendFileSync(resultsPath, `${JSON.stringify(result)}\n`);
  } finally {
    await stopTree(child.pid);
    rmSync(profile, { recursive: true, force: true });
  }
}

const started = [];
try {
  started.push(await startDesktop());

  // Orvex's first launch registers and starts the service; from then on it is running, as it
  // is for a user who has opened Orvex before.
  log('first launch of Orvex: registering the service');
  const first = spawn(join(bundle, 'Contents/MacOS/Orvex'), [], {
    env: { ...process.env, ...extraEnv }, stdio: ['ignore', 'pipe', 'pipe'], detached: true,
  });
  let firstOutput = '';
  for (const stream of [first.stdout, first.stderr]) stream.on('data', (chunk) => { firstOutput += chunk; });
  try {
    await waitFor('the service', () => service.healthy(), { timeout: 120000 });
    await service.waitForPageEvent('loaded', programs.orvex.isOwnLoad, { timeout: 120000 });
  } catch (error) {
    throw new Error(`${error.message}\n--- Orvex output\n${firstOutput.slice(-3000)}`);
  } finally {
    await stopTree(first.pid);
  }
  await waitFor('the service after Orvex quit', () => service.healthy(), { timeout: 30000 });

  for (let round = 0; round < warmup + runs; round += 1) {
    for (const name of subjects) await measure(name, { keep: round >= warmup });
  }
} finally {
  for (const child of started) if (child.exitCode === null) child.kill('SIGTERM');
}
