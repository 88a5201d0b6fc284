// The cost of one alert poll as the answer grows. Orvex runs with its window closed (so no
// repaint adds to the figure) while the reference service answers every alerts request with
// the same 0, 1, 100, 1,000 ... alerts; for each size, the CPU time of Orvex's application
// process (the scheduler's own accounting, in nanoseconds) over BENCH_SCALE_TICKS poll ticks
// is divided by the alerts answers the service sent meanwhile. Each tick also runs its badge
// poll; the size 0 row is that baseline. Orvex posts at most the first 50 alerts of an answer,
// so from 50 alerts on only the reading of the answer grows.
//
//   node bench/alert-scale.mjs BUNDLE RESULTS.jsonl
//
// Runs inside scripts/with-user-manager.sh and scripts/headless-session.sh, with
// ORVEX_TEST_DESKTOP naming the test desktop program (its notification server answers at
// once and keeps nothing on screen). Settings (environment):
//   BENCH_SCALE_ALERTS   the sizes, in order (default 0,1,100,1000)
//   BENCH_SCALE_TICKS    poll ticks measured for each size (default 15)
import { appendFileSync } from 'node:fs';
import { Desktop } from '../tests/e2e/lib/fixture.mjs';
import { Orvex, Service, activateAction, waitFor, windows } from '../tests/e2e/lib/session.mjs';
import { runSeconds } from './lib/processes.mjs';

const [bundle, resultsPath] = process.argv.slice(2);
if (!bundle || !resultsPath || !process.env.ORVEX_TEST_DESKTOP) {
  console.error('usage: ORVEX_TEST_DESKTOP=PROGRAM alert-scale.mjs BUNDLE RESULTS.jsonl');
  process.exit(2);
}
const sizes = (process.env.BENCH_SCALE_ALERTS ?? '0,1,100,1000').split(',').map(Number);
const ticks = Number(process.env.BENCH_SCALE_TICKS ?? 15);
const settleSeconds = Number(process.env.BENCH_SETTLE_SECONDS ?? 5);
const tickMs = 2000;

const log = (text) => console.log(`bench: ${text}`);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const desktop = new Desktop();
await desktop.ready;
const service = new Service(bundle);
const orvex = new Orvex(bundle);
const answered = async () => (await service.configure({})).nativeAlertsAnswered;
try {
  await service.waitForPageEvent('loaded', (detail) => detail.orvexNative === 'true', { timeout: 120000 });
  const pid = orvex.process.pid;
  await activateAction('performClose');
  await waitFor('the window to hide', async () => (await windows('Orvex')).length === 0, { timeout: 30000 });
  await sleep(settleSeconds * 1000);
  for (const alerts of sizes) {
    await service.configure({ nativeAlertsRepeat: alerts });
    // A poll already on its way may still carry the size before.
    await sleep(2 * tickMs);
    const cpuBefore = runSeconds(pid).root;
    const answersBefore = await answered();
    const notificationsBefore = desktop.notifications().length;
    await sleep(ticks * tickMs);
    const cpuAfter = runSeconds(pid).root;
    const polls = (await answered()) - answersBefore;
    const notifications = desktop.notifications().length - notificationsBefore;
    const result = {
      alerts,
      ticks,
      polls,
      cpuMsPerPoll: ((cpuAfter - cpuBefore) * 1000) / polls,
      notificationsPerPoll: notifications / polls,
    };
    log(`${alerts} alerts in each answer: ${result.cpuMsPerPoll.toFixed(2)} ms of the application's CPU ` +
      `per poll (${polls} polls, ${result.notificationsPerPoll.toFixed(0)} notifications each)`);
    appendFileSync(resultsPath, `${JSON.stringify(result)}\n`);
  }
  if (orvex.process.exitCode !== null) throw new Error('Orvex ended during the run');
} finally {
  await service.configure({ nativeAlertsRepeat: 0 }).catch(() => {});
  orvex.kill();
  desktop.stop();
}
