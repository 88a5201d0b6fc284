// The pieces of a private desktop session that the end-to-end tests and `make run` share:
// the bundled service's test control interface, Orvex itself, the session bus, screenshots.
// Everything waits by polling with generous limits, never by fixed sleeps.
//
// The display is X11 (Xvfb) or Wayland (weston's headless compositor), as
// scripts/headless-session.sh set it up; the window helpers ask whichever runs.
import { spawn, execFile } from 'node:child_process';
import { appendFileSync, existsSync, mkdtempSync, readFileSync, readdirSync, renameSync, rmSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { tmpdir } from 'node:os';
import { promisify } from 'node:util';

const run = promisify(execFile);

export const applicationId = 'com.quorlan.orvex';

// Polls `probe` until it returns a truthy value; fails with `what` after `timeout` ms.
export async function waitFor(what, probe, { timeout = 60000, interval = 200 } = {}) {
  const deadline = Date.now() + timeout;
  let lastError;
  for (;;) {
    try {
      const value = await probe();
      if (value) return value;
    } catch (error) {
      lastError = error;
    }
    if (Date.now() > deadline) {
      throw new Error(`timed out waiting for ${what}${lastError ? ` (last error: ${lastError.message})` : ''}`);
    }
    await new Promise((resolve) => setTimeout(resolve, interval));
  }
}

// The port of the bundle's agent definition.
export function servicePort(bundle) {
  const definition = readFileSync(join(bundle, 'Contents/Library/LaunchAgents/com.quorlan.orvex.service.plist'), 'utf8');
  const match = definition.match(/<key>EMRO_DURABLE_PORT<\/key>\s*<string>(\d+)<\/string>/);
  if (!match) throw new Error('no EMRO_DURABLE_PORT in the agent definition');
  return Number(match[1]);
}

function findFile(directory, name, depth = 6) {
  if (depth < 0 || !existsSync(directory)) return undefined;
  for (const entry of readdirSync(directory)) {
    const path = join(directory, entry);
    let stat;
    try { stat = statSync(path); } catch { continue; }
    if (stat.isFile() && entry === name) return path;
    if (stat.isDirectory()) {
      const found = findFile(path, name, depth - 1);
      if (found) return found;
    }
  }
  return undefined;
}

// The running service seen through its requests and its test control interface.
export class Service {
  constructor(bundle, home = process.env.HOME) {
    this.origin = `http://127.0.0.1:${servicePort(bundle)}`;
    this.home = home;
  }

  token() {
    const file = findFile(join(this.home, 'Library'), 'session-token');
    if (!file) throw new Error('the service has written no session token yet');
    return readFileSync(file, 'utf8').trim();
  }

  // A request of the control interface. A loaded machine may be slow to answer: each try has
  // `timeout` ms, and one that got no answer is tried again unless it could have changed
  // something twice (a POST). An HTTP error is an answer, never tried again.
  async request(method, path, body, { auth = true, timeout = 10000, retries = method === 'POST' ? 0 : 2 } = {}) {
    const headers = { 'content-type': 'application/json' };
    if (auth) headers.authorization = `Bearer ${this.token()}`;
    let response;
    for (let attempt = 0; ; attempt++) {
      try {
        response = await fetch(this.origin + path, {
          method, headers, body: body === undefined ? undefined : JSON.stringify(body),
          signal: AbortSignal.timeout(timeout),
        });
        break;
      } catch (error) {
        if (attempt >= retries) throw error;
      }
    }
    const text = await response.text();
    if (!response.ok) throw new Error(`${method} ${path}: ${response.status} ${text}`);
    return text ? JSON.parse(text) : null;
  }

  async healthy() {
    try {
      // One quick try: callers ask again.
      const answer = await this.request('GET', '/healthz', undefined, { auth: false, timeout: 3000, retries: 0 });
      return answer.ready === true;
    } catch {
      return false;
    }
  }

  async pageEvents(after = 0) {
    return (await this.request('GET', `/api/test/page-events?after=${after}`)).events;
  }

  // The sequence number of the newest page event so far (0 for none): later events come after it.
  async lastPageEvent() {
    const events = await this.pageEvents();
    return events.length ? events[events.length - 1].sequence : 0;
  }

  // The first page event of `type` (after `after`) that satisfies `match`.
  async waitForPageEvent(type, match = () => true, { after = 0, timeout = 60000 } = {}) {
    return waitFor(`the page event "${type}"`, async () =>
      (await this.pageEvents(after)).find((event) => event.type === type && match(event.detail)), { timeout });
  }

  raiseAlert(fields = {}) { return this.request('POST', '/api/test/alerts', fields); }
  setBadge(count) { return this.request('PUT', '/api/test/badge', { count }); }
  configure(settings) { return this.request('PUT', '/api/test/config', settings); }
}

// Orvex from the bundle (or `program`, such as the installed `orvex` on PATH), its output kept
// for the report of a failing test.
export class Orvex {
  constructor(bundle, args = [], { env = {}, program = join(bundle, 'Contents/MacOS/Orvex') } = {}) {
    this.output = '';
    this.process = spawn(program, args, {
      env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'],
    });
    for (const stream of [this.process.stdout, this.process.stderr]) {
      stream.on('data', (chunk) => { this.output += chunk; });
    }
    this.exited = new Promise((resolve) => this.process.on('exit', (code, signal) => resolve({ code, signal })));
  }

  // Asks the running instance to quit through its own "Quit Orvex" action.
  async quit() {
    await activateAction('terminate');
    return this.exited;
  }

  // Quits as the menu does and fails unless Orvex exits with status 0 within `timeout` ms; one
  // that does not exit is killed.
  async quitCleanly({ timeout = 30000 } = {}) {
    if (this.process.exitCode === null && this.process.signalCode === null) {
      try {
        // Just started, it may not have taken its name on the bus yet.
        await waitFor('Orvex on the session bus', async () => (await hasOwner(applicationId)) ||
          this.process.exitCode !== null || this.process.signalCode !== null, { timeout });
        if (this.process.exitCode === null && this.process.signalCode === null) await activateAction('terminate');
      } catch (error) {
        this.kill();
        throw new Error(`Quit could not be asked for: ${error.message}`);
      }
    }
    let timer;
    const ended = await Promise.race([
      this.exited,
      new Promise((resolve) => { timer = setTimeout(() => resolve(undefined), timeout); }),
    ]);
    clearTimeout(timer);
    if (!ended) {
      this.kill();
      throw new Error(`Orvex did not exit within ${timeout} ms of Quit`);
    }
    if (ended.code !== 0) throw new Error(`Orvex quit with ${JSON.stringify(ended)}\n${this.output}`);
  }

  kill() {
    if (this.process.exitCode === null && this.process.signalCode === null) this.process.kill('SIGKILL');
  }
}

// Runs an action of the running Orvex over the session bus, as its menu would.
export function activateAction(name) {
  return run('gdbus', ['call', '--session', '--dest', applicationId, '--object-path', '/com/quorlan/orvex',
    '--method', 'org.gtk.Actions.Activate', name, '[]', '{}'], { timeout: 10000 });
}

export async function gdbusCall(destination, path, method, ...args) {
  const { stdout } = await run('gdbus', ['call', '--session', '--dest', destination, '--object-path', path,
    '--method', method, ...args], { timeout: 10000 });
  return stdout.trim();
}

// Whether a name has an owner on the session bus. Only the bus's own answer is an answer: a
// call that fails throws (waitFor asks again).
export async function hasOwner(name) {
  const answer = await gdbusCall('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus.NameHasOwner', name);
  if (answer === '(true,)') return true;
  if (answer === '(false,)') return false;
  throw new Error(`NameHasOwner answered ${answer}`);
}

// "wayland" inside a Wayland session without X, else "x11".
export const displayBackend = process.env.WAYLAND_DISPLAY && !process.env.DISPLAY ? 'wayland' : 'x11';

// The compositor's toplevel windows as its scene graph lists them (weston with --debug): one
// { id, pid, title, appId, x, y, width, height } for each mapped xdg_toplevel. A window that is
// hidden is unmapped and not listed; its id ("PID:surface") stays the same when shown again.
export async function compositorWindows() {
  const { stdout } = await run('weston-debug', ['scene-graph'], { timeout: 10000 });
  const found = [];
  const lines = stdout.split('\n');
  for (let index = 0; index < lines.length; ++index) {
    const view = lines[index].match(/View \d+ \(role xdg_toplevel, PID (\d+), surface ID (\d+), top-level window '(.*)' of ([^,]*), 0x/);
    if (!view) continue;
    const position = lines[index + 1]?.match(/position: \((-?\d+), (-?\d+)\) -> \((-?\d+), (-?\d+)\)/);
    if (!position) throw new Error(`no position for a view in the scene graph: ${lines[index]}`);
    const [x1, y1, x2, y2] = position.slice(1).map(Number);
    found.push({ id: `${view[1]}:${view[2]}`, pid: Number(view[1]), title: view[3], appId: view[4],
      x: x1, y: y1, width: x2 - x1, height: y2 - y1 });
  }
  return found;
}

// The windows whose name is `name`, visible ones only unless `all` (X only: a Wayland compositor
// knows mapped windows alone). On X, xdotool's own failure is thrown: only its "nothing matched"
// (status 1, silent) is an empty answer.
export async function windows(name, { all = false } = {}) {
  if (displayBackend === 'wayland') {
    if (all) throw new Error('a Wayland compositor lists mapped windows only');
    return (await compositorWindows()).filter((window) => window.title === name).map((window) => window.id);
  }
  const args = ['search'];
  if (!all) args.push('--onlyvisible');
  args.push('--name', `^${name}$`);
  try {
    const { stdout } = await run('xdotool', args, { timeout: 10000 });
    return stdout.split('\n').filter(Boolean);
  } catch (error) {
    if (error.code === 1 && !error.stdout?.trim() && !error.stderr?.trim()) return [];
    throw error;
  }
}

// The shown windows of the process `pid`, whatever their titles.
export async function windowsOf(pid) {
  if (displayBackend === 'wayland') {
    return (await compositorWindows()).filter((window) => window.pid === pid).map((window) => window.id);
  }
  try {
    const { stdout } = await run('xdotool', ['search', '--onlyvisible', '--pid', String(pid)], { timeout: 10000 });
    return stdout.split('\n').filter(Boolean);
  } catch (error) {
    if (error.code === 1 && !error.stdout?.trim() && !error.stderr?.trim()) return [];
    throw error;
  }
}

// The processes under `root` (its descendants) whose name starts with `name`.
export function descendantsNamed(root, name) {
  const parents = new Map();
  const names = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const close = stat.lastIndexOf(')');
      parents.set(Number(entry), Number(stat.slice(close + 2).split(' ')[1]));
      names.set(Number(entry), stat.slice(stat.indexOf('(') + 1, close));
    } catch { /* gone meanwhile */ }
  }
  const under = (pid) => {
    for (let current = pid; current > 1; current = parents.get(current) ?? 0) {
      if (current === root) return true;
    }
    return false;
  };
  return [...names].filter(([pid, comm]) => comm.startsWith(name) && under(pid)).map(([pid]) => pid);
}

// Where a point of the page is in the X window `id`, from the page's reported layout: the
// window's frame, if it draws one, is as wide on every side.
export async function inWindow(id, layout, [x, y]) {
  const { stdout } = await run('xwininfo', ['-id', id], { timeout: 10000 });
  const size = (name) => Number(stdout.match(new RegExp(`${name}: (\\d+)`))[1]);
  const [width, height] = layout.viewport;
  return [x + (size('Width') - width) / 2, y + (size('Height') - height) / 2].map(Math.round);
}

// "IsViewable", "IsUnMapped" or "IsUnviewable": the window's map state as X has it.
export async function mapState(id) {
  if (displayBackend === 'wayland') throw new Error('no map state on Wayland: ask windows()');
  const { stdout } = await run('xwininfo', ['-id', id], { timeout: 10000 });
  const match = stdout.match(/Map State: (\w+)/);
  if (!match) throw new Error(`xwininfo printed no map state for ${id}`);
  return match[1];
}

// The windows among `ids` that are transient for another (a dialog attached to its window).
export async function transientWindows(ids) {
  const transient = [];
  for (const id of ids) {
    const { stdout } = await run('xprop', ['-id', id, 'WM_TRANSIENT_FOR'], { timeout: 10000 });
    if (/window id #/.test(stdout)) transient.push(id);
  }
  return transient;
}

// The colour of one pixel of a window as X draws it now: [red, green, blue], 0 to 255.
export async function windowPixel(id, x, y) {
  const { stdout } = await run('import', ['-window', id, '-crop', `1x1+${x}+${y}`, '+repage',
    '-depth', '8', 'txt:-'], { timeout: 30000 });
  const match = stdout.match(/^0,0: \((\d+),(\d+),(\d+)/m);
  if (!match) throw new Error(`no pixel in ${stdout}`);
  return match.slice(1, 4).map(Number);
}

// Waits until the X window `id` shows the page's brand mark in the page's accent, #6aa8ff,
// where the page's `layout` draws it: the page itself, neither the web view's own background
// nor a blank page.
export async function waitForBrandMark(id, layout) {
  const [x, y, width, height] = layout.brandDot;
  const centre = await inWindow(id, layout, [x + width / 2, y + height / 2]);
  const expected = [0x6a, 0xa8, 0xff];
  let seen;
  await waitFor(`the accent at ${centre}`, async () => {
    seen = await windowPixel(id, ...centre);
    return seen.every((value, index) => Math.abs(value - expected[index]) <= 8);
  }, { timeout: 60000, interval: 500 }).catch((error) => { throw new Error(`${error.message}; the window shows ${seen}`); });
}

// The whole screen as a PNG file at `path`.
export async function screenshot(path) {
  if (displayBackend === 'wayland') {
    // weston-screenshooter writes wayland-screenshot-<time>.png into its working directory.
    const directory = mkdtempSync(join(tmpdir(), 'orvex-screenshot-'));
    try {
      await run('weston-screenshooter', [], { timeout: 30000, cwd: directory });
      const shot = readdirSync(directory).find((name) => name.endsWith('.png'));
      if (!shot) throw new Error('weston-screenshooter wrote no picture');
      renameSync(join(directory, shot), path);
    } finally {
      rmSync(directory, { recursive: true, force: true });
    }
    return path;
  }
  await run('import', ['-window', 'root', path], { timeout: 30000 });
  return path;
}

// The compositor's test input (tests/e2e/TestInput.c, Wayland only): lines such as
// "motion X Y", "press", "release" (the primary button) in global coordinates, or "key CODE"
// (an evdev key code; 1 is Escape). Lines sent in one call are handled together.
export function compositorInput(...commands) {
  if (displayBackend !== 'wayland') throw new Error('the test input is a Wayland compositor module');
  const fifo = join(process.env.XDG_RUNTIME_DIR, 'orvex-test-input');
  if (!existsSync(fifo)) throw new Error(`no test input at ${fifo}: the compositor runs without the module`);
  appendFileSync(fifo, commands.map((command) => `${command}\n`).join(''));
}

// How much an area of a screenshot varies (0 for one flat colour).
export async function variation(path, { x, y, width, height }) {
  const { stdout } = await run('convert', [path, '-crop', `${width}x${height}+${x}+${y}`, '+repage',
    '-colorspace', 'gray', '-format', '%[fx:standard_deviation]', 'info:'], { timeout: 30000 });
  return Number(stdout.trim());
}

// The colour of one pixel of a screenshot: [red, green, blue], 0 to 255.
export async function pixelAt(path, x, y) {
  const { stdout } = await run('convert', [path, '-crop', `1x1+${x}+${y}`, '+repage', '-depth', '8', 'txt:-'],
    { timeout: 30000 });
  const match = stdout.match(/^0,0: \((\d+),(\d+),(\d+)/m);
  if (!match) throw new Error(`no pixel in ${stdout}`);
  return match.slice(1, 4).map(Number);
}

// How many pixels of an area differ between two screenshots.
export async function differingPixels(first, second, { x, y, width, height }) {
  const crop = async (path) => {
    const cropped = `${path}.area.png`;
    await run('convert', [path, '-crop', `${width}x${height}+${x}+${y}`, '+repage', cropped], { timeout: 30000 });
    return cropped;
  };
  const [a, b] = [await crop(first), await crop(second)];
  // compare exits with 1 when the pictures differ; the count is on standard error either way.
  const counted = await run('compare', ['-metric', 'AE', '-fuzz', '4%', a, b, 'null:'], { timeout: 30000 })
    .catch((error) => { if (error.code === 1) return error; throw error; });
  return Number(String(counted.stderr).trim().split(/\s/)[0]);
}

// Takes screenshots until the area shows more than a flat background (the page has painted).
export async function screenshotOnceDrawn(path, area, { timeout = 60000 } = {}) {
  return waitFor('the window to show its page', async () => {
    await screenshot(path);
    return (await variation(path, area)) > 0.02 ? path : undefined;
  }, { timeout, interval: 500 });
}

// Lines of a JSON-lines file, parsed; none while it does not exist.
export function jsonLines(path) {
  if (!existsSync(path)) return [];
  return readFileSync(path, 'utf8').split('\n').filter(Boolean).map((line) => JSON.parse(line));
}

// systemctl --user; its failure is thrown with what it printed.
export async function systemctl(...args) {
  const { stdout } = await run('systemctl', ['--user', '--no-pager', ...args], { timeout: 120000 });
  return stdout;
}

// The state that `systemctl --user is-enabled|is-active|...` prints, which those commands
// print with a non-zero status for every negative answer; no answer at all is thrown.
export async function systemctlState(...args) {
  try {
    return (await systemctl(...args)).trim();
  } catch (error) {
    if (typeof error.code === 'number' && error.stdout?.trim()) return error.stdout.trim();
    throw error;
  }
}
