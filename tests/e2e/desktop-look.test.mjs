// At home on the desktop: the colour scheme the user chose reaches the page, at start and when
// it changes, through the Settings portal (a stand-in on the session's bus), and the window's
// buttons are the theme's in either scheme, legible over the signed-out title strip.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { gdbusCall, hasOwner, windows } from './lib/session.mjs';
import { startSession, stopSession, waitFor } from './lib/fixture.mjs';

const run = promisify(execFile);
const portalProgram = fileURLToPath(new URL('./lib/settings-portal.py', import.meta.url));
let portal;
let session;

before(async () => {
  // Prefer dark from the start.
  // Debian's own interpreter, which has its GObject bindings (another python3 may come first).
  portal = spawn('/usr/bin/python3', [portalProgram, '1'], { stdio: 'inherit' });
  await waitFor('the stand-in portal', () => hasOwner('org.freedesktop.portal.Desktop'), { timeout: 30000 });
  session = await startSession();
});

after(() => {
  stopSession(session);
  portal?.kill();
});

// The page's next report of its colour scheme after `after`.
function nextScheme(after) {
  return session.service.waitForPageEvent('color-scheme', () => true, { after, timeout: 60000 });
}

async function choose(scheme) {
  const after = await session.service.lastPageEvent();
  await gdbusCall('org.freedesktop.portal.Desktop', '/org/freedesktop/portal/desktop',
    'org.freedesktop.portal.Settings.TestSet', `uint32 ${scheme}`);
  return (await nextScheme(after)).detail.dark;
}

test('the page starts in the desktop scheme and follows each change while it is shown', { timeout: 300000 }, async () => {
  const first = await session.service.waitForPageEvent('color-scheme', () => true, { timeout: 120000 });
  assert.equal(first.detail.dark, true, 'prefer dark at start');
  assert.equal(await choose(2), false, 'prefer light');
  assert.equal(await choose(1), true, 'prefer dark again');
  assert.equal(await choose(0), false, 'no preference: the theme\'s own, light');
  assert.equal(session.orvex.process.exitCode, null);
});

// The colours of hand-drawn window buttons of another platform, which the theme's replace.
const foreignColours = [[0xff, 0x5f, 0x57], [0xfe, 0xbc, 0x2e], [0x28, 0xc8, 0x40]];

// The title strip's button zone (x < 88 in the 56-point row) as a screenshot in the build
// folder, to be looked at, and the colours it shows.
async function buttonZone(name) {
  const [id] = await waitFor('the Orvex window', async () => {
    const shown = await windows('Orvex');
    return shown.length ? shown : undefined;
  }, { timeout: 60000 });
  const folder = join(process.env.ORVEX_BUILD_DIR ?? '/tmp', 'screenshots');
  mkdirSync(folder, { recursive: true });
  const path = join(folder, `window-buttons-${name}.png`);
  await run('import', ['-window', id, '-crop', '88x56+0+0', '+repage', path], { timeout: 30000 });
  const { stdout } = await run('convert', [path, '-depth', '8', '-format', '%c', 'histogram:info:-'], { timeout: 30000 });
  return [...stdout.matchAll(/\((\d+),(\d+),(\d+)/g)].map((match) => match.slice(1, 4).map(Number));
}

test("the window buttons are the theme's, in the light and the dark scheme", { timeout: 300000 }, async () => {
  // The first test left no preference, which is light.
  for (const [scheme, name] of [[1, 'dark'], [2, 'light']]) {
    await choose(scheme);
    // The theme's buttons are redrawn with the scheme.
    await new Promise((resolve) => setTimeout(resolve, 1000));
    const colours = await buttonZone(name);
    assert.ok(colours.length > 2, `the buttons are drawn in the ${name} scheme`);
    for (const colour of colours) {
      for (const foreign of foreignColours) {
        assert.ok(colour.some((value, index) => Math.abs(value - foreign[index]) > 24),
          `${colour} in the ${name} scheme is a hard-coded button colour`);
      }
    }
  }
});

// How many pixels of the three buttons' glyphs (their 72 × 28 area in the title strip) are
// brighter than mid grey.
async function brightGlyphPixels(id) {
  const folder = join(process.env.ORVEX_BUILD_DIR ?? '/tmp', 'screenshots');
  mkdirSync(folder, { recursive: true });
  const path = join(folder, 'window-button-glyphs.png');
  await run('import', ['-window', id, '-crop', '72x28+12+16', '+repage', path], { timeout: 30000 });
  const { stdout } = await run('convert', [path, '-colorspace', 'gray', '-threshold', '50%',
    '-format', '%[fx:mean*w*h]', 'info:'], { timeout: 30000 });
  return Number(stdout.trim());
}

test('the window buttons stand out from the signed-out title strip in the light and the dark scheme', { timeout: 300000 }, async () => {
  // The page is signed out: the strip behind the buttons is dark grey in either scheme.
  const [id] = await windows('Orvex');
  for (const [scheme, name] of [[1, 'dark'], [2, 'light']]) {
    await choose(scheme);
    // The buttons are redrawn with the scheme: the last count of a few seconds is the answer.
    let bright = 0;
    await waitFor(`light glyphs in the ${name} scheme`, async () => (bright = await brightGlyphPixels(id)) > 40,
      { timeout: 5000, interval: 500 }).catch(() => {});
    assert.ok(bright > 40, `the buttons' glyphs are light on the dark strip in the ${name} scheme (${bright} bright pixels)`);
  }
});
