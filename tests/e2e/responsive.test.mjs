// The window stays alive while the service manager is busy: during a takeover whose
// predecessor takes 8 seconds to stop after SIGTERM, Orvex answers on the session bus within a
// second every time it is asked, and its spinner keeps turning.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readlinkSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { tmpdir } from 'node:os';
import { promisify } from 'node:util';
import { applicationId, compositorWindows, displayBackend, screenshot, windows } from './lib/session.mjs';
import { bundle, startSession, stopSession, waitFor } from './lib/fixture.mjs';
import { plistXml, takeoverBundle } from './lib/agents.mjs';

const run = promisify(execFile);
const home = process.env.HOME;
const legacyLabel = 'local.emro-durable-app';
const legacyPlist = join(home, 'Library/LaunchAgents', `${legacyLabel}.plist`);
const legacyLog = join(home, 'Emro Workspace', 'logs', 'legacy.log');
const stopDelayMs = 8000;
const spinnerSize = 32;


// One question on the session bus, as a desktop shell asks an application for its actions;
// how long the answer took, in milliseconds.
async function askActions() {
  const startedAt = performance.now();
  await run('gdbus', ['call', '--session', '--dest', applicationId, '--object-path', '/com/quorlan/orvex',
    '--method', 'org.gtk.Actions.DescribeAll'], { timeout: 30000 });
  return performance.now() - startedAt;
}

// The spinner's square, at the centre of Orvex's window, as a PNG file at `path`.
async function spinnerShot(path) {
  if (displayBackend === 'wayland') {
    const [window] = (await compositorWindows()).filter((found) => found.title === 'Orvex');
    assert.ok(window, 'the window is mapped');
    const whole = `${path}.screen.png`;
    await screenshot(whole);
    const x = Math.round(window.x + window.width / 2 - spinnerSize);
    const y = Math.round(window.y + window.height / 2 - spinnerSize);
    await run('convert', [whole, '-crop', `${2 * spinnerSize}x${2 * spinnerSize}+${x}+${y}`, '+repage', path]);
    return path;
  }
  const [id] = await windows('Orvex');
  assert.ok(id, 'the window is shown');
  const { stdout } = await run('xwininfo', ['-id', id], { timeout: 10000 });
  const width = Number(stdout.match(/Width: (\d+)/)[1]);
  const height = Number(stdout.match(/Height: (\d+)/)[1]);
  const x = Math.round(width / 2 - spinnerSize);
  const y = Math.round(height / 2 - spinnerSize);
  await run('import', ['-window', id, '-crop', `${2 * spinnerSize}x${2 * spinnerSize}+${x}+${y}`, '+repage', path],
    { timeout: 30000 });
  return path;
}

// How many pixels of two pictures of the same size differ.
async function differingPixels(first, second) {
  try {
    const { stderr } = await run('compare', ['-metric', 'AE', first, second, 'null:'], { timeout: 30000 });
    return Number.parseFloat(stderr);
  } catch (error) {
    // compare ends with status 1 when the pictures differ, and says by how much.
    if (error.code === 1) return Number.parseFloat(error.stderr);
    throw error;
  }
}

const logTail = (path) => (existsSync(path) ? readFileSync(path, 'utf8').split('\n').slice(-30).join('\n') : '(none)');

let session;
let copy;
let shots;
after(() => {
  stopSession(session);
  if (shots) rmSync(shots, { recursive: true, force: true });
});

before(async () => {
  copy = takeoverBundle(bundle, join(home, 'Applications', 'Orvex.app'));
  shots = mkdtempSync(join(tmpdir(), 'orvex-spinner-'));
  mkdirSync(join(home, 'Emro Workspace', 'state'), { recursive: true, mode: 0o700 });
  mkdirSync(join(home, 'Emro Workspace', 'logs'), { recursive: true });
  mkdirSync(join(home, 'Library/LaunchAgents'), { recursive: true });
  const node = readlinkSync(join(bundle, 'Contents/Resources/node/bin/node'));
  writeFileSync(legacyPlist, plistXml({
    Label: legacyLabel,
    ProgramArguments: [node, join(bundle, 'Contents/Resources/service/server.mjs')],
    EnvironmentVariables: {
      EMRO_DURABLE_PORT: '4789',
      EMRO_DURABLE_STATE: join(home, 'Emro Workspace', 'state'),
      ORVEX_SAMPLE_STOP_DELAY_MS: String(stopDelayMs),
    },
    StandardOutPath: legacyLog,
    KeepAlive: true,
    RunAtLoad: true,
  }));
  await run(join(copy, 'Contents/Helpers/launchctl'), ['bootstrap', `gui/${process.getuid()}`, legacyPlist],
    { timeout: 30000 });
  await waitFor('the legacy service to answer', async () => {
    try {
      return (await (await fetch('http://127.0.0.1:4789/healthz')).json()).ready === true;
    } catch {
      return false;
    }
  }, { timeout: 60000 });
});

test('while the predecessor takes 8 s to stop, Orvex answers on the bus within a second and its spinner turns', async (t) => {
  try {
    session = await startSession([], { bundlePath: copy });
    // The new service keeps the legacy state directory, so its token is found there.
    session.service.token = () => readFileSync(join(home, 'Emro Workspace', 'state', 'session-token'), 'utf8').trim();
    await waitFor('the legacy service to be told to stop', () => /SIGTERM received/.test(readFileSync(legacyLog, 'utf8')),
      { timeout: 60000, interval: 50 });
    const stoppingSince = Date.now();

    // Asked again and again for most of the predecessor's stop, one question after another.
    const answers = [];
    while (Date.now() - stoppingSince < stopDelayMs - 2000) {
      answers.push(await askActions());
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
    const first = await spinnerShot(join(shots, 'first.png'));
    await new Promise((resolve) => setTimeout(resolve, 300));
    const second = await spinnerShot(join(shots, 'second.png'));
    const stillStopping = Date.now() - stoppingSince < stopDelayMs;

    const slowest = Math.max(...answers);
    const pixels = await differingPixels(first, second);
    t.diagnostic(`${answers.length} answers, the slowest in ${Math.round(slowest)} ms; ${pixels} pixels of the spinner changed`);
    assert.ok(answers.length >= 5, `asked ${answers.length} times`);
    assert.ok(slowest < 1000, `the slowest answer took ${Math.round(slowest)} ms: ${answers.map(Math.round).join(', ')}`);
    assert.ok(stillStopping, 'the pictures were taken while the predecessor was stopping');
    assert.ok(pixels > 0, 'the spinner moved between the two pictures');

    // The takeover itself goes on as ever once the predecessor has gone.
    const loaded = await session.service.waitForPageEvent('loaded', (detail) => detail.orvexNative === 'true',
      { timeout: 120000 });
    assert.equal(loaded.detail.url, `${session.service.origin}/`);
  } catch (error) {
    t.diagnostic([
      `launcher.log:\n${logTail(join(home, 'Library/Logs/Orvex/launcher.log'))}`,
      `legacy.log:\n${logTail(legacyLog)}`,
      `Orvex:\n${session?.orvex.output.slice(-3000) ?? '(not started)'}`,
    ].join('\n'));
    throw error;
  }
});
