// The CPU cost of one poll tick in Orvex's application process, counted in instructions
// (callgrind), which do not depend on what else the machine is doing. Orvex runs under
// callgrind with instrumentation off; once the page has loaded and settled, it is switched
// on for BENCH_POLL_TICKS ticks (one every 2 s: the badge and the alert poll), then dumped.
// The minimal WebKitGTK window is counted over the same span, for the idle work that every
// GTK / WebKitGTK application process does anyway.
//
//   node bench/poll-tick.mjs BUNDLE RESULTS.jsonl
//
// Runs inside scripts/with-user-manager.sh and scripts/headless-session.sh; the minimal
// window is taken from BUNDLE/../bench/orvex-bench-webview.
import { execFile, spawn } from 'node:child_process';
import {
  appendFileSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync,
} from 'node:fs';
import { dirname, join } from 'node:path';
import { tmpdir } from 'node:os';
import { promisify } from 'node:util';
import { Service, waitFor } from '../tests/e2e/lib/session.mjs';
import { startDesktop } from './lib/desktop.mjs';
import { stopTree } from './lib/processes.mjs';

const run = promisify(execFile);
const [bundle, resultsPath] = process.argv.slice(2);
if (!bundle || !resultsPath) {
  console.error('usage: poll-tick.mjs BUNDLE RESULTS.jsonl');
  process.exit(2);
}
const ticks = Number(process.env.BENCH_POLL_TICKS ?? 15);
const tickSeconds = 2;
const settleSeconds = Number(process.env.BENCH_SETTLE_SECONDS ?? 5);
const service = new Service(bundle);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Instructions of `command`'s own process over `ticks` poll ticks after its page loaded.
// The dump is kept beside the results as callgrind.NAME.out (callgrind_annotate reads it).
async function countIdle(name, command, args, isOwnLoad) {
  const work = mkdtempSync(join(tmpdir(), 'bench-callgrind-'));
  const after = await service.lastPageEvent();
  const child = spawn('valgrind', ['--tool=callgrind', '--instr-atstart=no',
    `--callgrind-out-file=${work}/callgrind.out.%p`, command, ...args],
  { stdio: 'ignore', detached: true });
  try {
    await service.waitForPageEvent('loaded', isOwnLoad, { after, timeout: 600000 });
    await sleep(settleSeconds * 1000);
    await run('callgrind_control', ['--instr=on', String(child.pid)], { timeout: 60000 });
    await sleep(ticks * tickSeconds * 1000);
    await run('callgrind_control', ['--dump', String(child.pid)], { timeout: 60000 });
    // The dump of a running process is numbered: callgrind.out.PID.1.
    const dump = await waitFor('the callgrind dump', () => readdirSync(work)
      .map((file) => readFileSync(join(work, file), 'utf8'))
      .find((text) => /^totals: \d+/m.test(text)), { timeout: 60000 });
    writeFileSync(join(dirname(resultsPath), `callgrind.${name}.out`), dump);
    return Number(dump.match(/^totals: (\d+)/m)[1]);
  } finally {
    await stopTree(child.pid);
    rmSync(work, { recursive: true, force: true });
  }
}

const notifications = await startDesktop();
try {
  // Registers and starts the service, natively.
  const first = spawn(join(bundle, 'Contents/MacOS/Orvex'), [], { stdio: 'ignore', detached: true });
  await service.waitForPageEvent('loaded', (detail) => detail.orvexNative === 'true', { timeout: 120000 });
  await stopTree(first.pid);
  await waitFor('the service', () => service.healthy(), { timeout: 30000 });

  const orvex = await countIdle('orvex', join(bundle, 'Contents/MacOS/Orvex'), [],
    (detail) => detail.orvexNative === 'true');
  const webview = await countIdle('webview', join(dirname(bundle), 'bench/orvex-bench-webview'), [`${service.origin}/`],
    (detail) => detail.orvexNative === null);
  const result = {
    ticks,
    instructionsPerTick: orvex / ticks,
    minimalWindowPerTick: webview / ticks,
    beyondMinimalPerTick: (orvex - webview) / ticks,
  };
  console.log(`bench: ${(result.instructionsPerTick / 1e6).toFixed(2)} M instructions per tick in ` +
    `Orvex's process, ${(result.minimalWindowPerTick / 1e6).toFixed(2)} M over the same time in the minimal window's`);
  appendFileSync(resultsPath, `${JSON.stringify(result)}\n`);
} finally {
  notifications.kill('SIGTERM');
}
