// One Orvex session for a test file: the recording desktop, then Orvex from the bundle.
import { spawn } from 'node:child_process';
import { mkdtempSync } from 'node:fs';
import { join } from 'node:path';
import { tmpdir } from 'node:os';
import { Orvex, Service, jsonLines, waitFor } from './session.mjs';

export const bundle = process.env.ORVEX_BUNDLE;
export const testDesktop = process.env.ORVEX_TEST_DESKTOP;

export class Desktop {
  constructor() {
    this.dir = mkdtempSync(join(tmpdir(), 'orvex-desktop-'));
    this.process = spawn(testDesktop, [this.dir], { stdio: ['ignore', 'pipe', 'inherit'] });
    this.ready = new Promise((resolve, reject) => {
      this.process.stdout.on('data', (chunk) => { if (String(chunk).includes('ready')) resolve(); });
      this.process.on('exit', (code) => reject(new Error(`the test desktop ended (${code})`)));
    });
  }
  notifications() { return jsonLines(join(this.dir, 'notifications.jsonl')); }
  badges() { return jsonLines(join(this.dir, 'badge.jsonl')); }
  stop() { this.process.kill('SIGTERM'); }
}

export async function startSession(args = [], { bundlePath = bundle } = {}) {
  const desktop = new Desktop();
  await desktop.ready;
  const orvex = new Orvex(bundlePath, args);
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
