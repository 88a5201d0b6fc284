// A long run with a busy service: Orvex shows its page while the reference service raises an
// alert and changes its count every few seconds. Once a minute it records the memory of Orvex's
// process tree (PSS and private, the minute's lowest reading), the descriptors the tree holds
// open, and how many notifications Orvex keeps track of (its notification registry, read from
// its debug messages). The notification server
// is the test desktop's, which, like a message tray, keeps every notification until it is
// closed: the registry's worst case.
//
//   node bench/soak.mjs BUNDLE RESULTS.jsonl
//
// Runs inside scripts/with-user-manager.sh and scripts/headless-session.sh, with
// ORVEX_TEST_DESKTOP naming the test desktop program. Settings (environment):
//   BENCH_SOAK_MINUTES        length of the run (default 60)
//   BENCH_SOAK_ALERT_SECONDS  time between two alerts, each with a new count (default 5)
import { appendFileSync, readFileSync, readdirSync } from 'node:fs';
import { Desktop } from '../tests/e2e/lib/fixture.mjs';
import { Orvex, Service } from '../tests/e2e/lib/session.mjs';
import { commandName, memory, processTree } from './lib/processes.mjs';
import { soakSummary } from './lib/soak-summary.mjs';

const [bundle, resultsPath] = process.argv.slice(2);
if (!bundle || !resultsPath || !process.env.ORVEX_TEST_DESKTOP) {
  console.error('usage: ORVEX_TEST_DESKTOP=PROGRAM soak.mjs BUNDLE RESULTS.jsonl');
  process.exit(2);
}
const minutes = Number(process.env.BENCH_SOAK_MINUTES ?? 60);
const alertSeconds = Number(process.env.BENCH_SOAK_ALERT_SECONDS ?? 5);

const log = (text) => console.log(`bench: ${text}`);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function openDescriptors(root) {
  return processTree(root).reduce((total, p) => {
    try {
      return total + readdirSync(`/proc/${p.pid}/fd`).length;
    } catch {
      return total;
    }
  }, 0);
}

// Memory only this tree holds (private clean and dirty pages), in MiB, in all and by process
// name. Unlike PSS it does not move when other programs map the same libraries.
function privateMemory(root) {
  const byName = {};
  let total = 0;
  for (const p of processTree(root)) {
    let kilobytes = 0;
    try {
      const text = readFileSync(`/proc/${p.pid}/smaps_rollup`, 'utf8');
      for (const match of text.matchAll(/^Private_(?:Clean|Dirty):\s+(\d+) kB/gm)) {
        kilobytes += Number(match[1]);
      }
    } catch {
      continue;
    }
    const name = commandName(p.pid);
    byName[name] = Math.round(((byName[name] ?? 0) + kilobytes / 1024) * 10) / 10;
    total += kilobytes / 1024;
  }
  return { privateMiB: Math.round(total * 10) / 10, privateByName: byName };
}

// The registry's size as Orvex last reported it ("N notifications shown"), 0 before any.
function registrySize(output) {
  const reports = [...output.matchAll(/(\d+) notifications shown/g)];
  return reports.length ? Number(reports[reports.length - 1][1]) : 0;
}

const desktop = new Desktop();
await desktop.ready;
const service = new Service(bundle);
const orvex = new Orvex(bundle, [], { env: { G_MESSAGES_DEBUG: 'orvex-notifications' } });
const samples = [];
let raising;
try {
  await service.waitForPageEvent('loaded', (detail) => detail.orvexNative === 'true', { timeout: 120000 });
  const pid = orvex.process.pid;

  let raised = 0;
  let failures = 0;
  raising = setInterval(async () => {
    raised += 1;
    try {
      await service.raiseAlert({ title: `Soak alert ${raised}`, body: `Alert ${raised} of a long run` });
      await service.setBadge(1 + (raised % 40));
    } catch {
      failures += 1;
    }
  }, alertSeconds * 1000);

  // Memory is read every few seconds and each minute keeps its lowest reading: a single
  // reading may fall on a repaint's passing buffers or just before a garbage collection.
  const readingSeconds = 10;
  const startedAt = Date.now();
  for (let minute = 0; minute <= minutes; minute += 1) {
    let lowest;
    const readings = minute === 0 ? 1 : 60 / readingSeconds;
    for (let reading = 1; reading <= readings; reading += 1) {
      const due = startedAt + ((minute - 1) * 60 + reading * readingSeconds) * 1000;
      await sleep(Math.max(0, minute === 0 ? 0 : due - Date.now()));
      if (orvex.process.exitCode !== null || orvex.process.signalCode !== null) {
        throw new Error(`Orvex ended during the run\n${orvex.output.slice(-3000)}`);
      }
      const now = { pssMiB: Math.round(memory(pid).pssMiB * 10) / 10, ...privateMemory(pid) };
      if (!lowest || now.privateMiB < lowest.privateMiB) {
        lowest = now;
      }
    }
    const sample = {
      kind: 'minute',
      minute,
      ...lowest,
      descriptors: openDescriptors(pid),
      registry: registrySize(orvex.output),
      alertsRaised: raised,
      notifications: desktop.notifications().length,
      raiseFailures: failures,
    };
    samples.push(sample);
    appendFileSync(resultsPath, `${JSON.stringify(sample)}\n`);
    const parts = Object.entries(sample.privateByName).map(([name, mib]) => `${name} ${mib}`).join(', ');
    log(`soak minute ${minute}: PSS ${sample.pssMiB} MiB, private ${sample.privateMiB} MiB (${parts}), ` +
      `${sample.descriptors} descriptors, ` +
      `${sample.registry} notifications tracked, ${sample.notifications} of ${raised} alerts shown`);
  }

  const summary = soakSummary(samples, { minutes, alertSeconds });
  appendFileSync(resultsPath, `${JSON.stringify(summary)}\n`);
  log(`soak: PSS ${summary.pssGrowthMiBPerHour} MiB an hour after minute ${summary.fromMinute}, ` +
    `private ${summary.privateGrowthMiBPerHour} (${JSON.stringify(summary.privateGrowthByName)}), ` +
    `${summary.descriptorGrowth} descriptors more, at most ${summary.registryMax} notifications tracked`);
  await orvex.quit();
} finally {
  clearInterval(raising);
  orvex.kill();
  desktop.stop();
}
