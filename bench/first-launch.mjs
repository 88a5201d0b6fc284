// Orvex's very first launch on a fresh account (nothing registered), against the reference
// service's own start-up alone. One sample of each per call: scripts/bench.sh calls it in a
// new private session each time, since only a new account is a fresh one.
//
//   node bench/first-launch.mjs BUNDLE RESULTS.jsonl
//
// Appends {"serviceAloneMs", "firstLaunchMs", "addedMs", "maxStallMs", "maxStallRawMs"} to RESULTS. The service
// alone is the bundled runtime running the bundled service with the launcher's environment,
// from its start until healthz answers ready; the first launch is from Orvex's start until the
// page reports its load event; the stall is the longest Orvex's main loop was held up
// meanwhile (its stall probe, ORVEX_STALL_PROBE), without and with the time its thread waited
// for a processor.
import { spawn } from 'node:child_process';
import { appendFileSync, mkdtempSync, rmSync } from 'node:fs';
import { request } from 'node:http';
import { join } from 'node:path';
import { tmpdir } from 'node:os';
import { Service, servicePort, waitFor } from '../tests/e2e/lib/session.mjs';
import { startDesktop } from './lib/desktop.mjs';
import { stopTree } from './lib/processes.mjs';
import { longestStall } from './lib/stall-probe.mjs';

const [bundle, resultsPath] = process.argv.slice(2);
if (!bundle || !resultsPath) {
  console.error('usage: first-launch.mjs BUNDLE RESULTS.jsonl');
  process.exit(2);
}
const port = servicePort(bundle);

// One plain request, no connection reuse, so each probe is as cheap as the service allows.
function ready() {
  return new Promise((resolve) => {
    const probe = request({ host: '127.0.0.1', port, path: '/healthz', agent: false, timeout: 1000 },
      (response) => {
        let body = '';
        response.on('data', (chunk) => { body += chunk; });
        response.on('end', () => {
          try { resolve(JSON.parse(body).ready === true); } catch { resolve(false); }
        });
      });
    probe.on('error', () => resolve(false));
    probe.on('timeout', () => { probe.destroy(); resolve(false); });
    probe.end();
  });
}

async function serviceAlone() {
  const resources = join(bundle, 'Contents/Resources');
  const state = mkdtempSync(join(tmpdir(), 'bench-service-state-'));
  const startedAt = Date.now();
  const child = spawn(join(resources, 'node/bin/node'), ['--conditions=source', 'server.mjs'], {
    cwd: join(resources, 'service'),
    env: {
      ...process.env,
      EMRO_DURABLE_PORT: String(port),
      EMRO_DURABLE_STATE: state,
      EMRO_DURABLE_SOURCE: join(resources, 'emro'),
    },
    stdio: 'ignore',
    detached: true,
  });
  try {
    await waitFor('the service alone', ready, { timeout: 60000, interval: 5 });
    return Date.now() - startedAt;
  } finally {
    await stopTree(child.pid);
    rmSync(state, { recursive: true, force: true });
    await waitFor('the port to be free', async () => !(await ready()), { timeout: 30000 });
  }
}

async function firstLaunch() {
  const probe = join(mkdtempSync(join(tmpdir(), 'bench-stall-')), 'stall.txt');
  const startedAt = Date.now();
  const orvex = spawn(join(bundle, 'Contents/MacOS/Orvex'), [],
    { stdio: ['ignore', 'pipe', 'pipe'], detached: true, env: { ...process.env, ORVEX_STALL_PROBE: probe } });
  let output = '';
  for (const stream of [orvex.stdout, orvex.stderr]) stream.on('data', (chunk) => { output += chunk; });
  const exited = new Promise((resolve) => orvex.on('exit', (code, signal) => resolve(signal ?? code)));
  try {
    const service = new Service(bundle);
    const loaded = service.waitForPageEvent('loaded', (detail) => detail.orvexNative === 'true',
      { timeout: 120000 });
    const event = await Promise.race([loaded, exited.then((how) => {
      throw new Error(`Orvex ended (${how}) before the page loaded`);
    })]).catch((error) => {
      throw new Error(`${error.message}\n--- Orvex output\n${output.slice(-3000)}`);
    });
    const loadedAt = Date.parse(event.time);
    return { firstLaunchMs: loadedAt - startedAt, maxStallMs: longestStall(probe, startedAt, loadedAt),
      maxStallRawMs: longestStall(probe, startedAt, loadedAt, { raw: true }) };
  } finally {
    await stopTree(orvex.pid);
    rmSync(join(probe, '..'), { recursive: true, force: true });
  }
}

const notifications = await startDesktop();
try {
  const serviceAloneMs = await serviceAlone();
  let result;
  try {
    const { firstLaunchMs, maxStallMs, maxStallRawMs } = await firstLaunch();
    result = { serviceAloneMs, firstLaunchMs, addedMs: firstLaunchMs - serviceAloneMs, maxStallMs, maxStallRawMs };
    console.log(`bench: service alone ready in ${serviceAloneMs} ms; Orvex's first launch ` +
      `loaded the page in ${firstLaunchMs} ms (${result.addedMs} ms more); its main loop's ` +
      `longest stall meanwhile was ${maxStallMs} ms`);
  } catch (error) {
    // Kept and reported with the figures: a first launch that fails is a finding too.
    result = { serviceAloneMs, failed: error.message };
    console.log(`bench: the first launch failed: ${error.message}`);
  }
  appendFileSync(resultsPath, `${JSON.stringify(result)}\n`);
} finally {
  notifications.kill('SIGTERM');
}
