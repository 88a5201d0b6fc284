// Turns the results of one `make bench` into the table: medians with ranges, and the ratio
// Orvex / other taken pair by pair (run i of Orvex against run i of the other program, which
// ran right beside it).
//
//   node bench/report.mjs RESULTS_DIR
//
// Reads compare.jsonl, release.jsonl, first-launch.jsonl, stall.jsonl, launcher.jsonl, poll-tick.jsonl,
// alert-scale.jsonl and soak.jsonl (each optional) and prints a Markdown table, also written to RESULTS_DIR/report.md.
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { soakSummary } from './lib/soak-summary.mjs';

const [directory] = process.argv.slice(2);
if (!directory) {
  console.error('usage: report.mjs RESULTS_DIR');
  process.exit(2);
}
const lines = (name) => {
  const path = join(directory, name);
  return existsSync(path)
    ? readFileSync(path, 'utf8').split('\n').filter(Boolean).map((line) => JSON.parse(line)) : [];
};

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}
const format = (value, digits) => value.toFixed(digits);
function summary(values, digits) {
  if (values.length === 0) return 'n/a';
  return `${format(median(values), digits)} (${format(Math.min(...values), digits)}–` +
    `${format(Math.max(...values), digits)})`;
}
const verdict = (ok) => (ok ? 'met' : '**missed**');

const compare = lines('compare.jsonl');
const runsOf = (program) => compare.filter((result) => result.program === program);
const orvex = runsOf('orvex');
const webview = runsOf('webview');
const chromium = runsOf('chromium');
const pairs = (others, pick) =>
  orvex.slice(0, others.length).map((run, index) => pick(run) / pick(others[index]));

const out = [];
const row = (cells) => out.push(`| ${cells.join(' | ')} |`);
const metrics = [
  { name: 'start to the page\'s load event (ms)', pick: (r) => r.loadMs, digits: 0,
    target: (vsWeb, vsChromium) => `≤ 1.05× minimal: ${verdict(vsWeb <= 1.05)}; ≤ 0.90× Chromium: ${verdict(vsChromium <= 0.9)}` },
  { name: 'PSS of the process tree after load (MiB)', pick: (r) => r.pssMiB, digits: 1,
    target: (vsWeb, vsChromium) => `≤ 1.15× minimal: ${verdict(vsWeb <= 1.15)}; < Chromium: ${verdict(vsChromium < 1)}` },
  { name: 'CPU over one idle minute (s)', pick: (r) => (r.idleCpuSeconds * 60) / r.idleSeconds, digits: 2,
    target: (_w, vsChromium, medianOrvex) =>
      `≤ 0.90× Chromium: ${verdict(vsChromium <= 0.9)}; < 0.6 s (1 % of a core): ${verdict(medianOrvex < 0.6)}` },
];

if (compare.length) {
  const idle = compare[0].idleSeconds;
  out.push(`Side by side: ${orvex.length} runs of each, alternating; medians (ranges). ` +
    `Idle CPU taken over ${idle} s and scaled to a minute.`, '');
  row(['', 'Orvex', 'minimal WebKitGTK', 'Chromium --app', 'Orvex / minimal', 'Orvex / Chromium', 'target']);
  row(['---', '---', '---', '---', '---', '---', '---']);
  for (const metric of metrics) {
    const vsWeb = pairs(webview, metric.pick);
    const vsChromium = pairs(chromium, metric.pick);
    row([metric.name,
      summary(orvex.map(metric.pick), metric.digits),
      summary(webview.map(metric.pick), metric.digits),
      summary(chromium.map(metric.pick), metric.digits),
      summary(vsWeb, 2), summary(vsChromium, 2),
      metric.target(median(vsWeb), median(vsChromium), median(orvex.map(metric.pick)))]);
  }
  out.push('');
  for (const result of compare) {
    const engine = Object.keys(result.pssByProcess).filter((name) => /WebProces|chromium/.test(name));
    const lost = engine.filter((name) => !result.processesAfterIdle.includes(name));
    if (lost.length || result.note) {
      out.push(`Note: in one ${result.program} run ${lost.join(', ') || 'a process'} ended during the idle period` +
        `${result.note ? ` (${result.note})` : ''}.`);
    }
  }
  out.push('');
}

// Orvex's own runs again, with the window closed after the shown idle period: each hidden
// figure against the shown one of the same run.
const hiddenRuns = orvex.filter((r) => r.hidden);
if (hiddenRuns.length) {
  const perMinute = (seconds, r) => (seconds * 60) / r.idleSeconds;
  // One tick every 2 s: the badge and the alert poll. The scheduler's figure, exact to the
  // nanosecond, where the run has it.
  const perTick = (part, r) => ((part.idleRunSecondsMainProcess ?? part.idleCpuSecondsMainProcess) * 1000) /
    (r.idleSeconds / 2);
  const hiddenRows = [
    { name: 'CPU of the process tree over one idle minute (s)', digits: 2,
      shown: (r) => perMinute(r.idleCpuSeconds, r), hidden: (r) => perMinute(r.hidden.idleCpuSeconds, r),
      target: (ratio, hidden) => `hidden ≤ 0.08 s: ${verdict(hidden <= 0.08)}` },
    { name: 'PSS of the process tree (MiB), hidden: at the end of its idle minute', digits: 1,
      shown: (r) => r.pssMiB, hidden: (r) => r.hidden.pssMiB,
      target: (ratio) => `hidden / shown ≤ 0.80: ${verdict(ratio <= 0.8)}` },
    { name: 'CPU of the application process per poll tick, idle CPU / ticks (ms)', digits: 2,
      shown: (r) => perTick(r, r), hidden: (r) => perTick(r.hidden, r),
      target: (ratio, hidden) => `hidden ≤ 1 ms: ${verdict(hidden <= 1)}; all idle work of the process` },
  ];
  out.push(`Orvex with its window shown and then closed (its own Close action), ${hiddenRuns.length} runs; ` +
    'medians (ranges); the ratio is taken run by run.', '');
  row(['', 'shown', 'hidden', 'hidden / shown', 'target']);
  row(['---', '---', '---', '---', '---']);
  for (const metric of hiddenRows) {
    const ratios = hiddenRuns.map((r) => metric.hidden(r) / metric.shown(r));
    row([metric.name, summary(hiddenRuns.map(metric.shown), metric.digits),
      summary(hiddenRuns.map(metric.hidden), metric.digits), summary(ratios, 2),
      metric.target(median(ratios), median(hiddenRuns.map(metric.hidden)))]);
  }
  const names = [...new Set(hiddenRuns.flatMap((r) => Object.keys(r.hidden.idleRunByProcess ?? {})))];
  if (names.length) {
    out.push('', 'Hidden, by process: ' + names.map((name) => {
      const cpu = hiddenRuns.map((r) => perMinute(r.hidden.idleRunByProcess[name] ?? 0, r));
      const pss = hiddenRuns.map((r) => r.hidden.pssByProcess[name] ?? 0);
      return `${name} ${format(median(cpu), 3)} s CPU a minute, ${format(median(pss), 1)} MiB`;
    }).join('; ') + ' (medians).');
  }
  out.push('');
}

const orvexOnly = [];
const firstLaunches = lines('first-launch.jsonl');
const firstLaunch = firstLaunches.filter((r) => r.failed === undefined);
const failedLaunches = firstLaunches.filter((r) => r.failed !== undefined);
if (firstLaunches.length) {
  const added = firstLaunch.map((r) => r.addedMs);
  orvexOnly.push(['first launch on a fresh account to the page loaded (ms)',
    summary(firstLaunch.map((r) => r.firstLaunchMs), 0), '']);
  orvexOnly.push(['the reference service\'s own start-up alone (ms)',
    summary(firstLaunch.map((r) => r.serviceAloneMs), 0), '']);
  orvexOnly.push(['first launch minus the service alone (ms)', summary(added, 0),
    `≤ 500 ms: ${verdict(median(added) <= 500)}`]);
  if (failedLaunches.length) {
    orvexOnly.push(['first launches that did not load the page', `${failedLaunches.length} of ${firstLaunches.length}`,
      failedLaunches[0].failed.split('\n')[0]]);
  }
}
// The stall without the main thread's waits for a processor; with them in the note.
const stallRow = (name, runs) => {
  const values = runs.map((r) => r.maxStallMs);
  const raw = runs.filter((r) => r.maxStallRawMs !== undefined).map((r) => r.maxStallRawMs);
  orvexOnly.push([`longest main-loop stall (10-ms timer), ${name} (ms)`, summary(values, 0),
    `< 50 ms: ${verdict(median(values) < 50)}; worst ${format(Math.max(...values), 0)} ms` +
    (raw.length ? `; with the waits for a processor ${summary(raw, 0)}` : '')]);
};
const launchStalls = firstLaunch.filter((r) => r.maxStallMs !== undefined);
if (launchStalls.length) stallRow('first launch to the page loaded', launchStalls);
const stalls = lines('stall.jsonl');
for (const [which, name] of [['takeover', 'takeover from a predecessor taking 8 s to stop'],
  ['stale', 'replacing another copy\'s job taking 8 s to stop']]) {
  const runs = stalls.filter((r) => r.case === which);
  if (runs.length) {
    stallRow(name, runs);
    const during = runs.filter((r) => r.stopStallMs !== undefined).map((r) => r.stopStallMs);
    if (during.length) {
      orvexOnly.push(['the same, during the 8 s of the stop alone (ms)', summary(during, 0),
        `< 50 ms: ${verdict(median(during) < 50)}`]);
    }
    orvexOnly.push([`the same: start to the page loaded (ms)`, summary(runs.map((r) => r.launchMs), 0), '']);
  }
}
const launcher = lines('launcher.jsonl');
if (launcher.length) {
  const added = launcher.map((r) => (r.launcherUs - r.directUs) / 1000);
  orvexOnly.push(['start to the runtime\'s first instruction, direct exec (ms)',
    summary(launcher.map((r) => r.directUs / 1000), 2), '']);
  orvexOnly.push(['the same through orvex-service (ms)', summary(launcher.map((r) => r.launcherUs / 1000), 2), '']);
  orvexOnly.push(['the launcher\'s cost (ms)', summary(added, 2), `< 5 ms: ${verdict(median(added) < 5)}`]);
}
const callgrind = lines('launcher-instructions.jsonl');
if (callgrind.length) {
  orvexOnly.push(['instructions of orvex-service, exec to exec (callgrind)',
    summary(callgrind.map((r) => r.instructions / 1e6), 2) + ' M', '']);
}
if (orvex.length) {
  // One tick every 2 s: the badge and alert polls, each one request to the service.
  const perTick = orvex.map((r) => (r.idleCpuSecondsMainProcess * 1000) / (r.idleSeconds / 2));
  orvexOnly.push(['CPU of the application process per poll tick, idle CPU / ticks (ms)',
    summary(perTick, 2), 'an upper bound: all idle work of the process']);
  if (webview.length) {
    const beyond = orvex.slice(0, webview.length).map((r, index) =>
      ((r.idleCpuSecondsMainProcess - webview[index].idleCpuSecondsMainProcess) * 1000) / (r.idleSeconds / 2));
    orvexOnly.push(['the same beyond the minimal window\'s process (ms)', summary(beyond, 2), '']);
  }
}
const ticks = lines('poll-tick.jsonl');
if (ticks.length) {
  orvexOnly.push(['instructions of the application process per poll tick (callgrind)',
    summary(ticks.map((r) => r.instructionsPerTick / 1e6), 2) + ' M',
    `${ticks[0].ticks} ticks per sample`]);
}
const scale = lines('alert-scale.jsonl');
if (scale.length) {
  const sizes = [...new Set(scale.map((r) => r.alerts))].sort((a, b) => a - b);
  const cost = (size) => median(scale.filter((r) => r.alerts === size).map((r) => r.cpuMsPerPoll));
  const largest = sizes[sizes.length - 1];
  const [fromSize] = sizes.filter((size) => size >= 50);
  const perAlert = fromSize !== undefined && largest > fromSize
    ? `${format(((cost(largest) - cost(fromSize)) * 1000) / (largest - fromSize), 1)} µs per alert from ${fromSize} to ${largest}` : '';
  orvexOnly.push([`CPU of the application process per tick with ${sizes.map((size) => size.toLocaleString('en')).join(' / ')} ` +
    'alerts in each alerts answer, window hidden (ms)',
    sizes.map((size) => format(cost(size), 2)).join(' / '),
    `linear: ${perAlert}; the first 50 of an answer are posted; ${scale[0].ticks} ticks each`]);
}
const soakMinutes = lines('soak.jsonl').filter((r) => r.kind === 'minute');
const soakRun = lines('soak.jsonl').find((r) => r.kind === 'summary');
if (soakMinutes.length > 1 && soakRun) {
  // Taken again from the minutes, so that a run recorded before a change of method reads alike.
  const soak = soakSummary(soakMinutes, { minutes: soakRun.minutes, alertSeconds: soakRun.alertSeconds });
  const note = `${soak.minutes} min, an alert and a new count every ${soak.alertSeconds} s`;
  orvexOnly.push([`soak: PSS growth of the tree from minute ${soak.fromMinute} (MiB an hour)`,
    format(soak.pssGrowthMiBPerHour, 1), `< 5: ${verdict(soak.pssGrowthMiBPerHour < 5)}; ${note}`]);
  if (soakMinutes[0].privateMiB !== undefined) {
    const parts = Object.entries(soak.privateGrowthByName).map(([name, mib]) => `${name} ${format(mib, 1)}`);
    orvexOnly.push(['soak: the same for private memory, not shared with other programs (MiB an hour)',
      format(soak.privateGrowthMiBPerHour, 1), parts.join(', ')]);
  }
  orvexOnly.push(['soak: open descriptors gained after the same minute', String(soak.descriptorGrowth),
    `none: ${verdict(soak.descriptorGrowth <= 0)}`]);
  orvexOnly.push(['soak: most notifications tracked at once', String(soak.registryMax),
    `bounded: ${soak.alertsRaised} alerts raised, ${soak.notificationsShown} shown`]);
}
const release = lines('release.jsonl');
if (release.length) {
  const throttled = release.filter((r) => r.throttled);
  const unthrottled = release.filter((r) => !r.throttled);
  out.push(`Orvex with its window closed until its page is let go (delay ${release[0].delaySeconds} s), ` +
    `${release.length} rounds; idle CPU over ${release[0].idleSeconds} s scaled to a minute; medians (ranges); ` +
    'ratios run by run.', '');
  row(['', 'shown', 'hidden, before the release', 'hidden, after the release', 'after / shown', 'target']);
  row(['---', '---', '---', '---', '---', '---']);
  const cpu = (part) => (r) => r[part].cpuSecondsPerMinute;
  const pss = (part) => (r) => r[part].pssMiB;
  const afterCpu = release.map(cpu('hiddenAfter'));
  row(['CPU of the process tree a minute (s)', summary(release.map(cpu('shown')), 2),
    summary(release.map(cpu('hiddenBefore')), 2), summary(afterCpu, 2),
    summary(release.map((r) => cpu('hiddenAfter')(r) / cpu('shown')(r)), 2),
    `after ≤ 0.06 s: ${verdict(median(afterCpu) <= 0.06)}`]);
  const pssRatios = release.map((r) => pss('hiddenAfter')(r) / pss('shown')(r));
  row(['PSS of the process tree at the end of the period (MiB)', summary(release.map(pss('shown')), 1),
    summary(release.map(pss('hiddenBefore')), 1), summary(release.map(pss('hiddenAfter')), 1),
    summary(pssRatios, 2), `after / shown ≤ 0.45: ${verdict(median(pssRatios) <= 0.45)}`]);
  out.push('');
  row(['', 'Orvex', 'target']);
  row(['---', '---', '---']);
  const back = release.map((r) => r.releasedShowToLoadMs / r.startToLoadMs);
  row(['start to the page\'s load event, service running (ms)', summary(release.map((r) => r.startToLoadMs), 0), '']);
  row(['showing a released window to the page\'s load event (ms)', summary(release.map((r) => r.releasedShowToLoadMs), 0),
    `≤ 1.2× start to load: ${verdict(median(back) <= 1.2)} (${summary(back, 2)})`]);
  row(['showing a released window to the window mapped (ms)', summary(release.map((r) => r.releasedShowToMapMs), 0), '']);
  row(['showing a window that was not released to the window mapped (ms)', summary(release.map((r) => r.keptShowToMapMs), 0),
    'its page is there already']);
  if (throttled.length && unthrottled.length) {
    row(['hidden before the release, CPU a minute with / without the timer throttling (s)',
      `${summary(throttled.map(cpu('hiddenBefore')), 2)} / ${summary(unthrottled.map(cpu('hiddenBefore')), 2)}`,
      `${throttled.length} / ${unthrottled.length} rounds`]);
  }
  out.push('');
  const after = release.filter((r) => r.hiddenAfter.cpuByProcess);
  if (after.length) {
    const names = [...new Set(after.flatMap((r) => Object.keys(r.hiddenAfter.cpuByProcess)))];
    out.push(`After the release, by process: ${names.map((name) =>
      `${name} ${format(median(after.map((r) => r.hiddenAfter.cpuByProcess[name] ?? 0)), 3)} s CPU a minute, ` +
      `${format(median(after.map((r) => r.hiddenAfter.pssByProcess[name] ?? 0)), 1)} MiB`).join('; ')} (medians).`, '');
  }
}
if (orvexOnly.length) {
  out.push('Orvex alone: medians (ranges).', '');
  row(['', 'Orvex', 'target']);
  row(['---', '---', '---']);
  for (const cells of orvexOnly) row(cells);
  out.push('');
}

const text = out.join('\n');
console.log(text);
writeFileSync(join(directory, 'report.md'), `${text}\n`);
