// The README's pictures: Orvex with the reference service in a private X11 session with a
// window manager and a desktop panel whose tray shows status icons, photographed in the light
// and the dark scheme and with the tray menu opened by a click on the icon.
//
//   node scripts/screenshots.mjs BUNDLE FOLDER
//
// Runs inside scripts/with-user-manager.sh and scripts/headless-session.sh --window-manager;
// scripts/take-screenshots.sh starts it so. Writes window-light.png, window-dark.png and
// tray-menu.png into FOLDER as ImageMagick writes them: the caller makes them small.
import { execFile, spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { tmpdir } from 'node:os';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import {
  Orvex, Service, activateAction, gdbusCall, hasOwner, screenshot, servicePort, systemctlState, variation, waitFor,
  windows,
} from '../tests/e2e/lib/session.mjs';

const run = promisify(execFile);
const [bundle, folder] = process.argv.slice(2);
if (!bundle || !folder) {
  console.error('usage: screenshots.mjs BUNDLE FOLDER');
  process.exit(2);
}

const portalProgram = fileURLToPath(new URL('../tests/e2e/lib/settings-portal.py', import.meta.url));
const itemProgram = fileURLToPath(new URL('../tests/e2e/lib/status-item.py', import.meta.url));
const scratch = mkdtempSync(join(tmpdir(), 'orvex-screenshots-'));
const step = (text) => console.log(`screenshots: ${text}`);
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const started = [];
// The size of the headless screen (scripts/headless-session.sh).
const [screenWidth, screenHeight] = [1400, 1000];

// What the desktop's programs print, shown only if the pictures cannot be taken.
let desktopOutput = '';
function background(command, args) {
  const child = spawn(command, args, { stdio: ['ignore', 'pipe', 'pipe'] });
  for (const stream of [child.stdout, child.stderr]) stream.on('data', (chunk) => { desktopOutput += chunk; });
  started.push(child);
  return child;
}

// The panel's configuration store, which the bus would start with its own environment.
function configurationStore() {
  for (const triplet of readdirSync('/usr/lib')) {
    const program = join('/usr/lib', triplet, 'xfce4/xfconf/xfconfd');
    if (existsSync(program)) return program;
  }
  throw new Error('no xfconfd under /usr/lib (scripts/install-deps.sh screenshots)');
}

// The bounding box of what differs from the background in a picture, as ImageMagick's trim
// finds it: { x, y, width, height }.
async function content(path, fuzz = '8%') {
  const { stdout } = await run('convert', [path, '-fuzz', fuzz, '-trim', '-format', '%w %h %X %Y', 'info:'],
    { timeout: 30000 });
  const [width, height, x, y] = stdout.trim().split(/\s+/).map(Number);
  return { x, y, width, height };
}

async function crop(path, { x, y, width, height }, to) {
  await run('convert', [path, '-crop', `${width}x${height}+${x}+${y}`, '+repage', to], { timeout: 30000 });
  return to;
}

// Sets the desktop's scheme (0 no preference, 1 dark, 2 light) and waits for the page's report.
async function choose(service, scheme) {
  const after = await service.lastPageEvent();
  await gdbusCall('org.freedesktop.portal.Desktop', '/org/freedesktop/portal/desktop',
    'org.freedesktop.portal.Settings.TestSet', `uint32 ${scheme}`);
  await service.waitForPageEvent('color-scheme', () => true, { after, timeout: 60000 });
}

// The window as X draws it, taken again until its page area shows more than a flat colour.
async function photographWindow(id, path) {
  await waitFor('the window to show its page', async () => {
    await run('import', ['-window', id, path], { timeout: 30000 });
    return (await variation(path, { x: 40, y: 80, width: 500, height: 300 })) > 0.02;
  }, { timeout: 60000, interval: 500 });
  return path;
}

// The desktop panel: one bar along the top of the screen with the tray at its right end, in the
// panel's own configuration store, started for this session alone.
const panelHeight = 36;
function panelConfiguration() {
  const channels = join(process.env.XDG_CONFIG_HOME, 'xfce4/xfconf/xfce-perchannel-xml');
  mkdirSync(channels, { recursive: true });
  writeFileSync(join(channels, 'xfce4-panel.xml'), `<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="dark-mode" type="bool" value="true"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="${panelHeight}"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
        <value type="int" value="2"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="separator">
      <property name="expand" type="bool" value="true"/>
      <property name="style" type="uint" value="0"/>
    </property>
    <property name="plugin-2" type="string" value="systray">
      <property name="icon-size" type="int" value="24"/>
      <property name="square-icons" type="bool" value="true"/>
    </property>
  </property>
</channel>
`);
}

let orvex;
let status = 0;
try {
  mkdirSync(folder, { recursive: true });
  // The desktop prefers light to begin with.
  background('/usr/bin/python3', [portalProgram, '2']);
  await waitFor('the stand-in portal', () => hasOwner('org.freedesktop.portal.Desktop'), { timeout: 30000 });

  step(`starting ${join(bundle, 'Contents/MacOS/Orvex')}`);
  orvex = new Orvex(bundle);
  const service = new Service(bundle);
  await waitFor('the service to answer', () => service.healthy(), { timeout: 120000 });
  await service.waitForPageEvent('loaded', (detail) => detail.orvexNative === 'true', { timeout: 120000 });
  const [id] = await waitFor('the Orvex window', async () => {
    const shown = await windows('Orvex');
    return shown.length ? shown : undefined;
  }, { timeout: 60000 });

  await service.waitForPageEvent('color-scheme', (detail) => detail.dark === false, { timeout: 60000 });
  await pause(1000);
  step('the window in the light scheme');
  await photographWindow(id, join(folder, 'window-light.png'));
  await choose(service, 1);
  await pause(1000);
  step('the window in the dark scheme');
  await photographWindow(id, join(folder, 'window-dark.png'));

  step('starting the desktop panel');
  // A desktop's background colour rather than the X server's black.
  await run('xsetroot', ['-solid', '#4b5966'], { timeout: 30000 });
  panelConfiguration();
  background(configurationStore(), []);
  await waitFor('the panel configuration store', () => hasOwner('org.xfce.Xfconf'), { timeout: 30000 });
  background('xfce4-panel', ['--disable-wm-check']);
  await waitFor('the tray to list the icon', async () => {
    const answer = await gdbusCall('org.kde.StatusNotifierWatcher', '/StatusNotifierWatcher',
      'org.freedesktop.DBus.Properties.Get', 'org.kde.StatusNotifierWatcher', 'RegisteredStatusNotifierItems');
    return answer.includes('StatusNotifierItem');
  }, { timeout: 60000 });

  // With the window closed the tray is where the service is within reach.
  await activateAction('performClose');
  await waitFor('the window closed', async () => (await windows('Orvex')).length === 0, { timeout: 30000 });
  // The icon's menu says what the service does: it is running before the menu is opened.
  const running = `Background service running on port ${servicePort(bundle)}`;
  await waitFor('the icon to tell the service is running', async () => {
    const { stdout } = await run('/usr/bin/python3', [itemProgram, `org.kde.StatusNotifierItem-${orvex.process.pid}-1`,
      'properties'], { timeout: 30000 });
    return JSON.parse(stdout).ToolTip[3] === running;
  }, { timeout: 60000, interval: 500 });

  // The icon is what differs from the panel's flat background in the panel's strip.
  const before = join(scratch, 'before.png');
  const strip = join(scratch, 'strip.png');
  const icon = await waitFor('the icon in the tray', async () => {
    await screenshot(before);
    await crop(before, { x: 0, y: 0, width: screenWidth, height: panelHeight }, strip);
    const found = await content(strip);
    return found.width > 4 && found.width < 64 ? found : undefined;
  }, { timeout: 30000, interval: 500 });
  const [x, y] = [icon.x + Math.round(icon.width / 2), icon.y + Math.round(icon.height / 2)];
  step(`the icon is at ${x},${y}; opening its menu with the secondary button`);
  await run('xdotool', ['mousemove', String(x), String(y)], { timeout: 10000 });
  await pause(500);
  await screenshot(before);
  await run('xdotool', ['click', '3'], { timeout: 10000 });

  // The menu is what the click changed on the screen.
  const after = join(scratch, 'after.png');
  const menu = await waitFor('the menu on screen', async () => {
    await screenshot(after);
    const difference = join(scratch, 'difference.png');
    await run('convert', [before, after, '-compose', 'difference', '-composite', '-threshold', '3%', difference], { timeout: 30000 });
    const changed = await content(difference, '0%');
    return changed.width > 100 && changed.height > 100 ? changed : undefined;
  }, { timeout: 30000, interval: 500 });
  // The panel's right end with the icon and the menu below it, on a little of the desktop.
  const margin = 24;
  const left = Math.max(0, Math.min(menu.x, icon.x) - 6 * margin);
  const bottom = Math.min(screenHeight, menu.y + menu.height + margin);
  await crop(after, { x: left, y: 0, width: screenWidth - left, height: bottom }, join(folder, 'tray-menu.png'));
  step('the tray with its menu open');

  await run('xdotool', ['key', 'Escape'], { timeout: 10000 });
  await orvex.quitCleanly();
} catch (error) {
  console.error(`screenshots: ${error.stack}`);
  const unit = await systemctlState('status', 'com.quorlan.orvex.service.service').catch((failure) => failure.message);
  console.error(`--- the background service\n${unit}`);
  if (orvex) console.error(`--- Orvex\n${orvex.output.slice(-4000)}`);
  if (desktopOutput) console.error(`--- the desktop\n${desktopOutput.slice(-4000)}`);
  status = 1;
} finally {
  orvex?.kill();
  for (const child of started) {
    if (child.exitCode === null) child.kill('SIGTERM');
  }
  rmSync(scratch, { recursive: true, force: true });
}
process.exit(status);
