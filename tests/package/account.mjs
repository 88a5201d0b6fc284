// One user's session for upgrade.test.mjs, run as that user inside their own user manager and
// headless display (scripts/with-user-manager.sh --user, scripts/headless-session.sh):
//
//   node tests/package/account.mjs SOCKET
//
// Answers the test, which runs as root outside the session, over HTTP on the Unix socket
// SOCKET: POST /launch, /open, /relaunch, /state, /login, /home and /exit, each answered with
// JSON (an error with status 500 and what went wrong). Only this session can reach its own
// service: each session has its own network, and the two services listen on the same port.
import { createServer } from 'node:http';
import { existsSync, readFileSync, readdirSync, readlinkSync, lstatSync } from 'node:fs';
import { join } from 'node:path';
import { Orvex, Service, activateAction, applicationId, hasOwner, systemctl, waitFor } from '../e2e/lib/session.mjs';
import { Desktop } from '../e2e/lib/fixture.mjs';
import { mainPid } from '../e2e/lib/agents.mjs';

const socket = process.argv[2];
const installed = '/usr/lib/orvex/Orvex.app';
const unit = 'com.quorlan.orvex.service.service';
const watch = 'com.quorlan.orvex.update.path';
const update = 'com.quorlan.orvex.update.service';
const home = process.env.HOME;
const unitFile = join(process.env.XDG_DATA_HOME, 'systemd/user', unit);
const service = new Service(installed);
let desktop;
// The Orvex that /open left running.
let opened;

async function properties(name, ...names) {
  const shown = await systemctl('show', `--property=${names.join(',')}`, name);
  return Object.fromEntries(shown.trim().split('\n').map((line) => {
    const equals = line.indexOf('=');
    return [line.slice(0, equals), line.slice(equals + 1)];
  }));
}

// The version the running service reports, or null when none answers.
async function reportedVersion() {
  try {
    const state = await service.request('GET', '/api/app/state', undefined, { timeout: 3000, retries: 0 });
    return state.version;
  } catch {
    return null;
  }
}

// Orvex's units that have failed, one a line. Others are the session's own: in a chroot the
// desktop's document portal, which GTK starts, fails for want of FUSE.
async function failedUnits() {
  const listed = await systemctl('--failed', '--plain', '--no-legend');
  return listed.split('\n').filter((line) => line.includes('orvex')).join('\n');
}

// Every file and folder under `root`, with what changes when it is written.
function tree(root, into = {}) {
  for (const entry of readdirSync(root)) {
    const path = join(root, entry);
    const stat = lstatSync(path);
    into[path] = stat.isDirectory() ? 'folder' : `${stat.size} ${stat.mtimeMs} ${stat.mode}`;
    if (stat.isDirectory()) tree(path, into);
  }
  return into;
}

// Whether the page in Orvex's window has been loaded from the service that runs now: each
// start of the service begins its record of page events anew.
async function pageLoadedFromService() {
  try {
    return (await service.pageEvents()).some((event) => event.type === 'loaded' && event.detail.orvexNative === 'true');
  } catch {
    return false;
  }
}

// The processes that run the application's executable, with the file each runs: the
// installed one, or one an upgrade replaced (" (deleted)").
function applicationProcesses() {
  const found = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const executable = readlinkSync(`/proc/${entry}/exe`);
      if (executable.startsWith(`${installed}/Contents/MacOS/Orvex`)) found.push({ pid: Number(entry), executable });
    } catch {
      // Gone meanwhile, or not this user's.
    }
  }
  return found;
}

// Starts the installed Orvex from PATH as the user would and waits for its page. A chroot
// refuses the web view's sandbox its user namespace, which this test does not need.
async function start() {
  desktop ??= new Desktop();
  await desktop.ready;
  const orvex = new Orvex(installed, [], {
    program: 'orvex', env: { WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS: '1' },
  });
  try {
    await waitFor('the service to run', async () => (await mainPid(unit)) && service.healthy(),
      { timeout: 120000 });
    await waitFor('the page to load', pageLoadedFromService, { timeout: 120000 });
  } catch (error) {
    orvex.kill();
    throw new Error(`${error.message}\nOrvex:\n${orvex.output.slice(-3000)}`);
  }
  return orvex;
}

const commands = {
  // Starts Orvex and quits it once its page is loaded: the service runs on.
  async launch() {
    const orvex = await start();
    await orvex.quit().catch(() => orvex.kill());
    return {};
  },

  // Starts Orvex and leaves it running, its window open.
  async open() {
    opened = await start();
    return { pid: opened.process.pid };
  },

  // Launches Orvex again while the one /open started runs, and waits until a new instance
  // answers for Orvex with its page loaded; then quits that one. Answers how the one open
  // before ended and what the new one ran.
  async relaunch() {
    const second = new Orvex(installed, [], {
      program: 'orvex', env: { WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS: '1' },
    });
    let timer;
    const ended = await Promise.race([opened.exited,
      new Promise((resolve) => { timer = setTimeout(() => resolve(null), 30000); })]);
    clearTimeout(timer);
    const launcher = await second.exited;
    if (!ended) throw new Error(`the Orvex open before did not end:\n${opened.output.slice(-3000)}`);
    const log = () => readFileSync(join(home, 'Library/Logs/Orvex/launcher.log'), 'utf8');
    let programs;
    try {
      // The one launched answers for Orvex once it has started; the one that handed over does not.
      await waitFor('Orvex on the session bus', () => hasOwner(applicationId), { timeout: 60000 });
      programs = applicationProcesses();
      await waitFor('the new Orvex to load its page', pageLoadedFromService, { timeout: 120000 });
    } catch (error) {
      throw new Error(`${error.message}\nOrvex:\n${opened.output.slice(-3000)}\nlauncher log:\n${log().slice(-3000)}`);
    }
    await activateAction('terminate');
    await waitFor('the new Orvex to quit', async () => applicationProcesses().length === 0, { timeout: 30000 });
    opened = undefined;
    return { ended, launcher, programs, log: log().slice(-3000) };
  },

  async state() {
    const pid = await mainPid(unit);
    return {
      pid,
      // The Orvex that /open left running: whether it runs, and has loaded the page of the
      // service that runs now.
      window: opened && {
        running: opened.process.exitCode === null && opened.process.signalCode === null,
        loaded: await pageLoadedFromService(),
      },
      version: pid ? await reportedVersion() : null,
      service: await properties(unit, 'ActiveState', 'Result', 'ConditionResult'),
      unitVersion: existsSync(unitFile)
        ? readFileSync(unitFile, 'utf8').match(/^BundleVersion="(.*)"$/m)?.[1] ?? null : null,
      watch: await properties(watch, 'ActiveState', 'Result'),
      update: await properties(update, 'ActiveState', 'Result', 'ExecMainStatus', 'InvocationID'),
      failed: await failedUnits(),
    };
  },

  // The user's next login as far as units go: the manager reads the unit files again and
  // starts what default.target wants.
  async login() {
    // A user who never ran Orvex has no such unit loaded.
    if ((await properties(unit, 'LoadState')).LoadState === 'loaded') await systemctl('stop', unit);
    await systemctl('daemon-reload');
    await systemctl('start', 'default.target');
    return commands.state();
  },

  async home() {
    return tree(home);
  },

  async exit() {
    desktop?.stop();
    setImmediate(() => process.exit(0));
    return {};
  },
};

createServer((request, response) => {
  const command = commands[request.url.slice(1)];
  request.resume();
  Promise.resolve()
    .then(() => {
      if (request.method !== 'POST' || !command) throw new Error(`no command ${request.method} ${request.url}`);
      return command();
    })
    .then((answer) => {
      response.writeHead(200, { 'content-type': 'application/json' });
      response.end(JSON.stringify(answer));
    }, (error) => {
      response.writeHead(500, { 'content-type': 'text/plain' });
      response.end(String(error?.stack ?? error));
    });
}).listen(socket);
