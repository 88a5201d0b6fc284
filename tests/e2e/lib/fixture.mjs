// One Orvex session for a test file: the recording desktop, then Orvex from the bundle.
import { execFile, spawn } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { tmpdir } from 'node:os';
import { promisify } from 'node:util';
import { Orvex, Service, jsonLines, waitFor } from './session.mjs';

const run = promisify(execFile);

export const bundle = process.env.ORVEX_BUNDLE;
export const testDesktop = process.env.ORVEX_TEST_DESKTOP;

// What a desktop quotes in an Exec line of a desktop entry.
const execArgument = (text) => `"${text.replace(/[\\"`$]/g, '\\$&').replace(/\\/g, '\\\\').replace(/%/g, '%%')}"`;

// The recording desktop: notification server and launcher-badge listener, and the default web
// browser (a recorder too), which the session finds through XDG_DATA_DIRS: every program
// started after this desktop inherits it.
export class Desktop {
  constructor() {
    this.dir = mkdtempSync(join(tmpdir(), 'orvex-desktop-'));
    this.applications = join(this.dir, 'share', 'applications');
    mkdirSync(this.applications, { recursive: true });
    writeFileSync(join(this.applications, 'orvex-test-browser.desktop'), [
      '[Desktop Entry]', 'Type=Application', 'Name=Test Browser',
      `Exec=${execArgument(testDesktop)} --browse ${execArgument(this.dir)} %u`,
      'MimeType=x-scheme-handler/http;x-scheme-handler/https;', '',
    ].join('\n'));
    writeFileSync(join(this.applications, 'mimeapps.list'), [
      '[Default Applications]', 'x-scheme-handler/http=orvex-test-browser.desktop',
      'x-scheme-handler/https=orvex-test-browser.desktop', '',
    ].join('\n'));
    process.env.XDG_DATA_DIRS = [join(this.dir, 'share'), process.env.XDG_DATA_DIRS || '/usr/local/share:/usr/share'].join(':');
    this.process = spawn(testDesktop, [this.dir], { stdio: ['ignore', 'pipe', 'inherit'] });
    this.ready = new Promise((resolve, reject) => {
      this.process.stdout.on('data', (chunk) => { if (String(chunk).includes('ready')) resolve(); });
      this.process.on('exit', (code) => reject(new Error(`the test desktop ended (${code})`)));
    });
  }
  notifications() { return jsonLines(join(this.dir, 'notifications.jsonl')); }
  badges() { return jsonLines(join(this.dir, 'badge.jsonl')); }
  // The addresses the default browser was asked to open.
  browsed() { return this.browserLaunches().map((line) => line.url); }
  // Each start of the default browser: the address and the GTK renderer it was started with.
  browserLaunches() { return jsonLines(join(this.dir, 'browser.jsonl')); }

  // The user's own desktop entry of Orvex, which Orvex installs when it starts.
  static userEntry() {
    const dataHome = process.env.XDG_DATA_HOME || join(process.env.HOME, '.local/share');
    return join(dataHome, 'applications/com.quorlan.orvex.desktop');
  }

  // Installs a bundle's desktop entry for the user, as that bundle's Orvex does when it starts.
  static installApplication(bundlePath) {
    copyFileSync(join(bundlePath, 'Contents/Resources/com.quorlan.orvex.desktop'), Desktop.userEntry());
  }

  // The dialogs applications show, read from the accessibility bus: [{application, title,
  // texts}]. Only programs started with accessibility on (see accessible) appear.
  async dialogs() {
    const { stdout } = await run(testDesktop, ['--dialogs'], { timeout: 60000 });
    return JSON.parse(stdout);
  }
  // Presses the button labelled `label` of the dialog shown, through the accessibility bus.
  async pressDialogButton(label) {
    await run(testDesktop, ['--press', label], { timeout: 60000 });
  }
  // Presses the button named `label` in any application's window, as a screen reader does.
  async pressButton(label) {
    await run(testDesktop, ['--press-in-window', label], { timeout: 60000 });
  }
  stop() { this.process.kill('SIGTERM'); }
}

// The environment that lets a screen reader, and Desktop.dialogs, read a GTK program's windows.
export const accessible = { GTK_A11Y: 'atspi' };

export async function startSession(args = [], { bundlePath = bundle, env = {} } = {}) {
  const desktop = new Desktop();
  await desktop.ready;
  const orvex = new Orvex(bundlePath, args, { env });
  const service = new Service(bundlePath);
  return { desktop, orvex, service };
}

export function stopSession(session) {
  session?.orvex.kill();
  session?.desktop.stop();
}

export function lastBadge(desktop) {
  const badges = desktop.badges();
  return badges[badges.length - 1];
}

export { waitFor };
