// Everyday use as a user meets it: from the first launch to quitting, in whichever session
// tests/e2e/CMakeLists.txt starts it in (an unprivileged account, X11 or Wayland).
// ORVEX_E2E_ACCOUNT ("tester" or "root") and ORVEX_E2E_DISPLAY ("x11" or "wayland") say which,
// so that a harness falling back to root or to X fails here instead of passing unnoticed.
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { mkdirSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { promisify } from 'node:util';
import {
  Orvex, activateAction, compositorInput, compositorWindows, differingPixels, displayBackend, gdbusCall, pixelAt, screenshot,
  systemctl,
  systemctlState,
  windows, windowsOf,
} from './lib/session.mjs';
import { mainPid } from './lib/agents.mjs';
import { accessible, bundle, lastBadge, startSession, stopSession, waitFor } from './lib/fixture.mjs';

const run = promisify(execFile);
const unit = 'com.quorlan.orvex.service.service';
const unprivileged = process.getuid() !== 0;
const wayland = displayBackend === 'wayland';

let session;
let failures = 0;
before(async () => { session = await startSession(); });
afterEach((t) => { if (!t.passed) failures += 1; });
after(() => {
  if (failures && session) console.log(`--- Orvex's output\n${session.orvex.output.slice(-8000)}`);
  stopSession(session);
});

// Messages GLib, GTK or WebKit printed: a warning there is a fault of the platform path.
const warnings = (output) => output.split('\n').filter((line) => /-(WARNING|CRITICAL)\b|\bGtk-Message\b/.test(line));

function processStatus(pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  return {
    uid: Number(status.match(/^Uid:\s+(\d+)/m)[1]),
    parent: Number(status.match(/^PPid:\s+(\d+)/m)[1]),
    name: status.match(/^Name:\s+(.*)$/m)[1],
  };
}

function processes() {
  return readdirSync('/proc').filter((entry) => /^\d+$/.test(entry)).map(Number).flatMap((pid) => {
    try { return [{ pid, ...processStatus(pid) }]; } catch { return []; }
  });
}

test('the session is the one asked for', async () => {
  assert.equal(unprivileged ? 'tester' : 'root', process.env.ORVEX_E2E_ACCOUNT);
  assert.equal(displayBackend, process.env.ORVEX_E2E_DISPLAY);
  if (!wayland) {
    // As on a desktop, something moves and maximizes windows.
    const { stdout } = await run('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], { timeout: 10000 });
    assert.match(stdout, /window id #/, 'a window manager runs');
  }
  if (wayland) {
    assert.equal(process.env.DISPLAY, undefined, 'no X display on Wayland');
    assert.deepEqual(processes().filter((each) => /^(Xvfb|Xwayland|Xorg)$/.test(each.name)), [], 'no X server runs');
  }
});

test('the first launch registers the service, which runs as the user, and the page loads in the window', async () => {
  const { service, orvex } = session;
  await waitFor('the unit to be enabled', async () => (await systemctlState('is-enabled', unit)) === 'enabled', { timeout: 90000 });
  await waitFor('healthz', () => service.healthy(), { timeout: 90000 });
  const loaded = await service.waitForPageEvent('loaded', (detail) => detail.orvexNative === 'true', { timeout: 90000 });
  assert.equal(loaded.detail.url, `${service.origin}/`);
  assert.equal(loaded.detail.bridge, true);
  // Orvex's own windows, found by its process: a window of another program titled so is not it.
  const shown = await waitFor('the window', async () => {
    const found = await windowsOf(orvex.process.pid);
    return found.length ? found : undefined;
  }, { timeout: 30000 });
  assert.equal(shown.length, 1, 'one window is shown');
  session.windowId = shown[0];
  assert.deepEqual(await windows('Orvex'), shown, 'titled Orvex');
  if (wayland) {
    const [window] = (await compositorWindows()).filter((each) => each.id === shown[0]);
    assert.equal(window.appId, 'com.quorlan.orvex');
  }
  assert.equal(processStatus(await mainPid(unit)).uid, process.getuid(), 'the service runs as the user');
});

test("the web process runs in WebKit's sandbox", () => {
  const all = processes();
  const byPid = new Map(all.map((each) => [each.pid, each]));
  const webProcesses = all.filter((each) => each.name.startsWith('WebKitWebProces'));
  assert.ok(webProcesses.length > 0, 'a web process runs');
  for (const web of webProcesses) {
    const ancestors = [];
    for (let at = byPid.get(web.parent); at; at = byPid.get(at.parent)) ancestors.push(at.name);
    assert.ok(ancestors.includes('bwrap'), `web process ${web.pid} under ${ancestors.join(' < ')}`);
    assert.equal(web.uid, process.getuid());
  }
});

test('the logs, the preferences and the unit belong to the user and only the user may write them', async () => {
  const home = process.env.HOME;
  const files = [
    join(home, 'Library/Logs/Orvex/launcher.log'),
    join(home, 'Library/Logs/Orvex/service.log'),
    join(process.env.XDG_DATA_HOME, 'systemd/user', unit),
  ];
  await waitFor('the service log', () => statSync(files[1], { throwIfNoEntry: false }), { timeout: 30000 });
  for (const file of files) {
    const stat = statSync(file);
    assert.equal(stat.uid, process.getuid(), `${file} is the user's`);
    assert.equal(stat.mode & 0o022, 0, `${file} (mode ${(stat.mode & 0o777).toString(8)}) is not writable by others`);
  }
});

let alertId;
test('an alert becomes one notification, and the count the badge', async () => {
  const { service, desktop } = session;
  const before = desktop.notifications().length;
  const raised = await service.raiseAlert({ title: 'Backup done', body: 'Nightly backup finished' });
  alertId = raised.alerts[0].id;
  await service.setBadge(5);
  const notification = await waitFor('the notification', () => desktop.notifications().slice(before)
    .find((line) => line.summary === 'Backup done'), { timeout: 60000 });
  assert.equal(notification.body, 'Nightly backup finished');
  assert.deepEqual(notification.actions, ['default', 'Open']);
  assert.equal(notification.hints['desktop-entry'], 'com.quorlan.orvex');
  await waitFor('the badge of 5', () => lastBadge(desktop)?.count === 5, { timeout: 60000 });
  session.notification = notification;
});

test("clicking the notification opens its page in the window", async () => {
  const { service } = session;
  const after = await service.lastPageEvent();
  await gdbusCall('org.freedesktop.Notifications', '/org/freedesktop/Notifications',
    'com.quorlan.orvex.TestDesktop.Invoke', String(session.notification.id), 'default');
  const navigate = await service.waitForPageEvent('navigate', () => true, { after, timeout: 60000 });
  assert.equal(navigate.detail.detail, `${service.origin}/?alert=${alertId}`);
});

test('an orvex://settings/notifications launch is handed to the running instance', async () => {
  const { service } = session;
  const after = await service.lastPageEvent();
  const second = spawn(join(bundle, 'Contents/MacOS/Orvex'), ['orvex://settings/notifications'], { stdio: 'ignore' });
  assert.equal(await new Promise((resolve) => second.on('exit', resolve)), 0, 'the second launch hands over and ends');
  const opened = await service.waitForPageEvent('open-settings', () => true, { after, timeout: 60000 });
  assert.equal(opened.detail.section, 'notifications');
  const reply = await service.waitForPageEvent('notifications-reply', (detail) => detail.action === 'status', { after, timeout: 60000 });
  assert.equal(reply.detail.ok, true, JSON.stringify(reply.detail));
  assert.equal(session.orvex.process.exitCode, null, 'the first instance still runs');
  assert.deepEqual(await windows('Orvex'), [session.windowId], 'still the one window');
});

// The title strip's point between the page's brand and its first button, in the screen's
// coordinates. The surface may carry the toolkit's shadow around the window: the page's
// width (its last button's right edge plus the strip's padding) tells its size, once the page
// has reported its buttons for the window's present size.
async function stripPoint(window) {
  const { service } = session;
  const rects = await waitFor('the page\'s buttons for the present size', async () => {
    const regions = (await service.pageEvents()).filter((event) => event.type === 'window-regions').pop();
    const noDrag = regions?.detail.noDrag ?? [];
    if (!noDrag.length) return undefined;
    const pageWidth = Math.max(...noDrag.map(([x, , width]) => x + width)) + 16;
    // The toolkit's shadow is a few dozen pixels at most.
    return pageWidth <= window.width && window.width - pageWidth < 100 ? noDrag : undefined;
  }, { timeout: 30000 });
  const pageWidth = Math.max(...rects.map(([x, , width]) => x + width)) + 16;
  const margin = Math.round((window.width - pageWidth) / 2);
  const x = Math.round((100 + Math.min(...rects.map(([left]) => left))) / 2);
  for (const [left, top, width, height] of rects) {
    assert.ok(!(x >= left && x < left + width && 28 >= top && 28 < top + height), 'the point is outside the buttons');
  }
  return { x: window.x + margin + x, y: window.y + margin + 28 };
}

// A window's place and size on the screen: { id, pid, x, y, width, height }, as the compositor
// lists it on Wayland, as X has it otherwise.
async function geometry(id) {
  if (wayland) return (await compositorWindows()).find((each) => each.id === id);
  const { stdout } = await run('xwininfo', ['-id', id], { timeout: 10000 });
  const value = (name) => Number(stdout.match(new RegExp(`${name}:\\s+(-?\\d+)`))[1]);
  return { id, x: value('Absolute upper-left X'), y: value('Absolute upper-left Y'), width: value('Width'), height: value('Height') };
}

async function orvexWindow() {
  const window = await geometry(session.windowId);
  assert.ok(window, 'the window is mapped');
  return window;
}

// The one shown window of the process `pid`, with its place and size; none while it has none.
async function shownWindowOf(pid) {
  const [id] = await windowsOf(pid);
  return id && geometry(id);
}

const xdotool = (...args) => run('xdotool', args.map(String), { timeout: 10000 });

// The pointer and the keyboard: the compositor's test input on Wayland, XTest on X11. What is
// sent in one call is handled at once, so a double click is one however busy the machine is.
const input = {
  async press(x, y) {
    if (wayland) compositorInput(`motion ${x} ${y}`, 'press');
    else await xdotool('mousemove', x, y, 'mousedown', 1);
  },
  async moveTo(x, y) {
    if (wayland) compositorInput(`motion ${x} ${y}`);
    else await xdotool('mousemove', x, y);
  },
  async release(x, y) {
    if (wayland) compositorInput(`motion ${x} ${y}`, 'release');
    else await xdotool('mousemove', x, y, 'mouseup', 1);
  },
  async click(x, y) {
    if (wayland) compositorInput(`motion ${x} ${y}`, 'press', 'release');
    else await xdotool('mousemove', x, y, 'click', 1);
  },
  async doubleClick(x, y) {
    if (wayland) compositorInput(`motion ${x} ${y}`, 'press', 'release', 'press', 'release');
    else await xdotool('mousemove', x, y, 'click', '--repeat', 2, '--delay', 40, 1);
  },
  // To the focused window; evdev key codes for the compositor's test keyboard.
  async key(name) {
    if (wayland) compositorInput(`key ${{ Escape: 1, F10: 68 }[name]}`);
    else await xdotool('key', name);
  },
};

test('dragging the title strip moves the window through the desktop, and a double click zooms and restores it', async () => {
    const { orvex, service } = session;
    const outputBefore = orvex.output.length;
    await service.waitForPageEvent('window-regions', () => true, { timeout: 30000 });
    const start = await orvexWindow();
    const press = await stripPoint(start);
    await input.press(press.x, press.y);
    // The move starts once the application asks for it; until then the pointer only moves.
    let step = 0;
    await waitFor('the desktop to move the window', async () => {
      step = Math.min(step + 1, 12);
      await input.moveTo(press.x + 10 * step, press.y + 5 * step);
      const now = await orvexWindow();
      return now.x !== start.x || now.y !== start.y;
    }, { timeout: 30000 });
    await input.release(press.x + 150, press.y + 70);
    const moved = await waitFor('the window to follow the pointer', async () => {
      const now = await orvexWindow();
      return now.x === start.x + 150 && now.y === start.y + 70 ? now : undefined;
    }, { timeout: 30000 });
    assert.equal(moved.width, start.width);

    const at = await stripPoint(moved);
    await input.doubleClick(at.x, at.y);
    const zoomed = await waitFor('the window to be maximized', async () => {
      const now = await orvexWindow();
      return now.width === 1400 && now.height === 1000 ? now : undefined;
    }, { timeout: 30000 });
    assert.deepEqual([zoomed.x, zoomed.y], [0, 0]);
    const again = await stripPoint(zoomed);
    await input.doubleClick(again.x, again.y);
    await waitFor('the window to be restored', async () => {
      const now = await orvexWindow();
      return now.width === moved.width && now.height === moved.height;
    }, { timeout: 30000 });
    assert.deepEqual(warnings(orvex.output.slice(outputBefore)), []);
  });

test('the window shows the page itself on screen: its brand mark, in its colour, where the page draws it', async () => {
  const path = join(process.env.TMPDIR ?? '/tmp', `orvex-everyday-${process.pid}.png`);
  const layouts = (await session.service.pageEvents()).filter((event) => event.type === 'layout');
  const [x, y, width, height] = layouts.at(-1).detail.brandDot;
  const content = await contentArea();
  const centre = [content.x + Math.round(x + width / 2), content.y + Math.round(y + height / 2)];
  // The page's accent, #6aa8ff: neither the web view's own background nor an error page.
  const expected = [0x6a, 0xa8, 0xff];
  let seen;
  await waitFor(`the accent at ${centre}`, async () => {
    seen = await pixelAt(await screenshot(path), ...centre);
    return seen.every((value, index) => Math.abs(value - expected[index]) <= 8);
  }, { timeout: 60000, interval: 500 }).catch((error) => { throw new Error(`${error.message}; the screen shows ${seen}`); });
});

// Where the window's content is on the screen: the frame the toolkit may draw around it is
// as wide on every side.
async function contentArea() {
  const layouts = (await session.service.pageEvents()).filter((event) => event.type === 'layout');
  const [width, height] = layouts.at(-1).detail.viewport;
  const frame = await orvexWindow();
  return { x: frame.x + Math.round((frame.width - width) / 2), y: frame.y + Math.round((frame.height - height) / 2), width, height };
}

test('the menu button in the title strip opens the menu, by pointer and by F10, and Escape closes it', async () => {
  const { orvex } = session;
  const outputBefore = orvex.output.length;
  const content = await contentArea();
  // Where the menu drops down: under the button at the strip's left end, over the page.
  const below = { x: content.x, y: content.y + 44, width: 180, height: 100 };
  const folder = join(process.env.ORVEX_BUILD_DIR ?? process.env.TMPDIR ?? '/tmp', 'screenshots');
  mkdirSync(folder, { recursive: true });
  const shot = (name) => screenshot(join(folder, `menu-button-${displayBackend}-${name}.png`));
  const closed = await shot('closed');
  const menuShows = (name) => waitFor(`the menu to show (${name})`, async () =>
    (await differingPixels(closed, await shot(name), below)) > 500, { timeout: 30000, interval: 500 });
  const menuCloses = () => waitFor('the menu to close', async () =>
    (await differingPixels(closed, await shot('after'), below)) < 50, { timeout: 30000, interval: 500 });

  // The button sits left of the window buttons, centred in the 56-point row.
  await input.click(content.x + 9, content.y + 28);
  await menuShows('open-by-pointer');
  await input.key('Escape');
  await menuCloses();
  await input.key('F10');
  await menuShows('open-by-f10');
  await input.key('Escape');
  await menuCloses();
  assert.equal(orvex.process.exitCode, null);
  assert.deepEqual(warnings(orvex.output.slice(outputBefore)), []);
});

test('closing hides the window while the service and the polls go on; opening Orvex again shows the same window', async () => {
  const { service, desktop, orvex } = session;
  await activateAction('performClose');
  await waitFor('the window to hide', async () => (await windows('Orvex')).length === 0, { timeout: 30000 });
  assert.equal(orvex.process.exitCode, null, 'closing does not quit');
  await service.setBadge(3);
  await waitFor('the badge of 3 while hidden', () => lastBadge(desktop)?.count === 3, { timeout: 60000 });

  const second = spawn(join(bundle, 'Contents/MacOS/Orvex'), [], { stdio: 'ignore' });
  assert.equal(await new Promise((resolve) => second.on('exit', resolve)), 0);
  await waitFor('the window to show', async () => (await windows('Orvex')).length > 0, { timeout: 30000 });
  if (wayland) {
    // The toolkit gives a shown window a new surface: the same window is Orvex's one window.
    const shown = (await compositorWindows()).filter((window) => window.title === 'Orvex');
    assert.deepEqual(shown.map((window) => window.pid), [orvex.process.pid], 'one window, Orvex\'s own');
    session.windowId = shown[0].id;
  } else {
    assert.deepEqual(await windows('Orvex'), [session.windowId], 'exactly the same window, once');
  }
});

const maximized = (window) => window?.width === 1400 && window.height === 1000;

test('a window closed while maximized is shown maximized again', async () => {
  const { orvex } = session;
  const outputBefore = orvex.output.length;
  const normal = await orvexWindow();
  const at = await stripPoint(normal);
  await input.doubleClick(at.x, at.y);
  await waitFor('the window to be maximized', async () => maximized(await orvexWindow()), { timeout: 30000 });
  await activateAction('performClose');
  await waitFor('the window to hide', async () => (await windowsOf(orvex.process.pid)).length === 0, { timeout: 30000 });
  const second = spawn(join(bundle, 'Contents/MacOS/Orvex'), [], { stdio: 'ignore' });
  assert.equal(await new Promise((resolve) => second.on('exit', resolve)), 0);
  const shown = await waitFor('the window to show maximized', async () => {
    const window = await shownWindowOf(orvex.process.pid);
    return maximized(window) ? window : undefined;
  }, { timeout: 30000 });
  assert.equal(orvex.process.exitCode, null, 'Orvex still runs');
  session.windowId = shown.id;
  assert.deepEqual(warnings(orvex.output.slice(outputBefore)), []);
});

test('quitting ends Orvex cleanly and clears the badge, and printed no warning on the way', async () => {
  const { orvex, desktop } = session;
  const exit = await orvex.quit();
  assert.equal(exit.code, 0);
  const badge = await waitFor('the badge to be cleared', () => {
    const last = lastBadge(desktop);
    return last?.['count-visible'] === false ? last : undefined;
  }, { timeout: 30000 });
  assert.equal(badge.count, 0);
  assert.deepEqual(warnings(orvex.output), []);
});

test('quit while maximized, Orvex opens maximized at the next launch', async () => {
  const { service } = session;
  // The window was maximized when the step before quit Orvex.
  const after = await service.lastPageEvent();
  const orvex = new Orvex(bundle);
  try {
    await service.waitForPageEvent('loaded', (detail) => detail.orvexNative === 'true', { after, timeout: 60000 });
    await waitFor('the window to show maximized', async () => maximized(await shownWindowOf(orvex.process.pid)),
      { timeout: 30000 });
    assert.equal((await orvex.quit()).code, 0);
    assert.deepEqual(warnings(orvex.output), []);
  } finally {
    orvex.kill();
  }
});

test('with the service port held by another program Orvex shows its dialog beside the window, and Escape closes it with Orvex still open',
  async () => {
    const { service } = session;
    await systemctl('stop', unit);
    const stranger = spawn(process.execPath, ['-e',
      `require('node:net').createServer().listen(${new URL(service.origin).port}, '127.0.0.1', () => console.log('listening'))`],
    { stdio: ['ignore', 'pipe', 'inherit'] });
    // Accessible, so that the dialog can be read as a screen reader reads it.
    const orvex = new Orvex(bundle, [], { env: accessible });
    try {
      await new Promise((resolve, reject) => {
        stranger.stdout.on('data', (chunk) => { if (String(chunk).includes('listening')) resolve(); });
        stranger.on('exit', (code) => reject(new Error(`the stranger ended (${code})`)));
      });
      const ownWindows = () => windowsOf(orvex.process.pid);
      // Orvex waits about 15 seconds for the port before it gives up.
      await waitFor('the dialog beside the window', async () => (await ownWindows()).length === 2, { timeout: 90000, interval: 500 });
      const [dialog] = await waitFor('the dialog on the accessibility bus', async () => {
        const dialogs = await session.desktop.dialogs();
        return dialogs.length ? dialogs : undefined;
      }, { timeout: 30000 });
      const [title, message, ...buttons] = dialog.texts;
      assert.equal(title, 'Orvex could not start', JSON.stringify(dialog));
      assert.ok(message.includes(`held by node (pid ${stranger.pid})`), message);
      assert.deepEqual(buttons.filter((text) => text === 'Retry' || text === 'Quit'), ['Retry', 'Quit']);
      // The log says the same.
      const log = readFileSync(join(process.env.HOME, 'Library/Logs/Orvex/launcher.log'), 'utf8');
      assert.ok(log.includes(`held by node (pid ${stranger.pid})`), log);
      // The dialog has the focus, as a new window does.
      await input.key('Escape');
      await waitFor('the dialog to close', async () => (await ownWindows()).length === 1, { timeout: 30000 });
      assert.equal(orvex.process.exitCode, null, 'Escape leaves Orvex open');
      assert.equal((await orvex.quit()).code, 0);
      assert.deepEqual(warnings(orvex.output), []);
    } finally {
      orvex.kill();
      stranger.kill();
    }
  });
