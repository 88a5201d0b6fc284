// The launcher's own cost: from its start until the runtime's first instruction, against
// exec'ing the runtime directly. A copy of the bundle gets a stand-in runtime that records
// the moment it starts (orvex-bench-runtime-stamp); both ways are started through
// orvex-bench-exec, which stamps the moment just before its exec, and they alternate.
//
//   node bench/launcher.mjs BUNDLE BENCH_PROGRAMS_DIR RESULTS.jsonl
//
// Appends {"directUs", "launcherUs"} per pair to RESULTS, and the launcher's instruction count
// (callgrind) to launcher-instructions.jsonl beside it. BENCH_LAUNCHER_RUNS pairs
// (default 50). Runs in a private home (scripts/with-user-manager.sh): the launcher writes
// its log under it.
import { spawnSync } from 'node:child_process';
import {
  appendFileSync, chmodSync, copyFileSync, cpSync, mkdtempSync, readFileSync, rmSync,
} from 'node:fs';
import { dirname, join } from 'node:path';
import { tmpdir } from 'node:os';

const [bundle, programs, resultsPath] = process.argv.slice(2);
if (!bundle || !programs || !resultsPath) {
  console.error('usage: launcher.mjs BUNDLE BENCH_PROGRAMS_DIR RESULTS.jsonl');
  process.exit(2);
}
const runs = Number(process.env.BENCH_LAUNCHER_RUNS ?? 50);
const work = mkdtempSync(join(tmpdir(), 'bench-launcher-'));
const copy = join(work, 'Orvex.app');
cpSync(bundle, copy, { recursive: true, verbatimSymlinks: true });
const runtime = join(copy, 'Contents/Resources/node/bin/node');
rmSync(runtime);
copyFileSync(join(programs, 'orvex-bench-runtime-stamp'), runtime);
const exec = join(programs, 'orvex-bench-exec');
const stamp = join(work, 'stamp');

function microsecondsToRuntime(program) {
  rmSync(stamp, { force: true });
  const run = spawnSync(exec, [program], {
    env: { ...process.env, ORVEX_BENCH_STAMP: stamp }, stdio: ['ignore', 'ignore', 'inherit'],
  });
  if (run.status !== 0) throw new Error(`${program} exited with ${run.status ?? run.signal}`);
  return Number(readFileSync(stamp, 'utf8')) / 1000;
}

// The launcher's instructions from its exec to its own exec of the runtime, which callgrind
// cannot follow: the runtime is made non-executable, so that exec fails at once and the
// launcher exits with its report.
function launcherInstructions() {
  chmodSync(runtime, 0o644);
  const out = join(work, 'callgrind.out');
  const run = spawnSync('valgrind', ['--tool=callgrind', `--callgrind-out-file=${out}`,
    join(copy, 'Contents/Helpers/orvex-service')], { stdio: 'ignore' });
  chmodSync(runtime, 0o755);
  if (run.error) throw run.error;
  return Number(readFileSync(out, 'utf8').match(/^totals: (\d+)/m)[1]);
}

try {
  for (let run = 0; run < runs + 3; run += 1) {
    const directUs = microsecondsToRuntime(runtime);
    const launcherUs = microsecondsToRuntime(join(copy, 'Contents/Helpers/orvex-service'));
    // The first few warm the page cache for both programs.
    if (run >= 3) appendFileSync(resultsPath, `${JSON.stringify({ directUs, launcherUs })}\n`);
  }
  const instructions = launcherInstructions();
  appendFileSync(join(dirname(resultsPath), 'launcher-instructions.jsonl'),
    `${JSON.stringify({ instructions })}\n`);
} finally {
  rmSync(work, { recursive: true, force: true });
}
