// The pieces of a private desktop session that the end-to-end tests and `make run` share:
// the bundled service's test control interface, Orvex itself, the session bus, screenshots.
// Everything waits by polling with generous limits, never by fixed sleeps.
import { spawn, execFile } from 'node:child_process';
import { existsSync, readFileSync, readdirSync, statSync } from 'node:fs';
import { join } from 'node:path';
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

  async request(method, path, body, { auth = true } = {}) {
    const headers = { 'content-type': 'application/json' };
    if (auth) headers.authorization = `Bearer ${this.token()}`;
    const response = await fetch(this.origin + path, {
      method, headers, body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(3000),
    });
    const text = await response.text();
    if (!response.ok) throw new Error(`${method} ${path}: ${response.status} ${text}`);
    return text ? JSON.parse(text) : null;
  }

  async healthy() {
    try {
      const answer = await this.request('GET', '/healthz', undefined, { auth: false });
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

// Whether a name has an owner on the session bus.
export async function hasOwner(name) {
  try {
    const answer = await gdbusCall('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus.NameHasOwner', name);
    return answer.includes('true');
  } catch {
    return false;
  }
}

// The X windows whose name is `name`, visible ones only unless `all`. xdotool's own failure
// is thrown: only its "nothing matched" (status 1, silent) is an empty answer.
export async function windows(name, { all = false } = {}) {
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

// "IsViewable", "IsUnMapped" or "IsUnviewable": the window's map state as X has it.
export async function mapState(id) {
  const { stdout } = await run('xwininfo', ['-id', id], { timeout: 10000 });
  const match = stdout.match(/Map State: (\w+)/);
  if (!match) throw new Error(`xwininfo printed no map state for ${id}`);
  return match[1];
}

export async function screenshot(path) {
  await run('import', ['-window', 'root', path], { timeout: 30000 });
  return path;
}

// How much an area of a screenshot varies (0 for one flat colour).
export async function variation(path, { x, y, width, height }) {
  const { stdout } = await run('convert', [path, '-crop', `${width}x${height}+${x}+${y}`, '+repage',
    '-colorspace', 'gray', '-format', '%[fx:standard_deviation]', 'info:'], { timeout: 30000 });
  return Number(stdout.trim());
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
