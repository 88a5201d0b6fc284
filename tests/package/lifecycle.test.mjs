// The package as a user meets it, in a throw-away root with a private user manager and a
// headless session (tests/package/lifecycle.sh): install, run `orvex` from PATH, upgrade
// while the service runs, run it again, remove. Each step depends on the one before.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { chmodSync, existsSync, mkdtempSync, readFileSync, realpathSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { Orvex, Service, systemctl, systemctlState, waitFor, windows } from '../e2e/lib/session.mjs';
import { Desktop } from '../e2e/lib/fixture.mjs';
import { environmentOf, mainPid } from '../e2e/lib/agents.mjs';

const run = promisify(execFile);
const packages = { old: process.env.ORVEX_PACKAGE_OLD, new: process.env.ORVEX_PACKAGE_NEW };
const versions = { old: process.env.ORVEX_PACKAGE_OLD_VERSION, new: process.env.ORVEX_PACKAGE_NEW_VERSION };
const installed = '/usr/lib/orvex/Orvex.app';
const launcher = `${installed}/Contents/Helpers/orvex-service`;
const unit = 'com.quorlan.orvex.service.service';
const home = process.env.HOME;
const dataHome = process.env.XDG_DATA_HOME;
const unitFile = join(dataHome, 'systemd/user', unit);
const stateDirectory = join(home, 'Library/Application Support/Emro Durable App');
const marker = join(stateDirectory, 'kept-across-upgrades');
const systemEntry = '/usr/share/applications/com.quorlan.orvex.desktop';
const systemFiles = [
  '/usr/bin/orvex', installed, systemEntry,
  '/usr/share/icons/hicolor/scalable/apps/com.quorlan.orvex.svg',
  '/usr/share/metainfo/com.quorlan.orvex.metainfo.xml',
];
const userCopies = [
  join(dataHome, 'applications/com.quorlan.orvex.desktop'),
  join(dataHome, 'icons/hicolor/scalable/apps/com.quorlan.orvex.svg'),
];
// What the service is started with that must not change across an upgrade.
const kept = ['EMRO_DURABLE_PORT', 'EMRO_DURABLE_STATE', 'HOME'];

let desktop;
let orvex;
let first;
after(() => {
  orvex?.kill();
  desktop?.stop();
});

// A stand-in for AppArmor's parser, found first on the maintainer scripts' PATH: it records
// each call and accepts the profile or not, as AppArmor 4 and AppArmor 3 do. This root has no
// AppArmor of its own, and the kernel none loaded.
const apparmor = {
  dir: mkdtempSync(join(tmpdir(), 'orvex-apparmor-')),
  profile: '/etc/apparmor.d/orvex',
  shipped: '/usr/share/orvex/apparmor/orvex',
  accepts(yes) {
    const accepting = join(this.dir, 'accepts');
    if (yes) writeFileSync(accepting, ''); else rmSync(accepting, { force: true });
  },
  calls() {
    const file = join(this.dir, 'calls');
    return existsSync(file) ? readFileSync(file, 'utf8').split('\n').filter(Boolean) : [];
  },
};
writeFileSync(join(apparmor.dir, 'apparmor_parser'), [
  '#!/bin/sh', `echo "$*" >>'${apparmor.dir}/calls'`,
  `case " $* " in *" --skip-kernel-load "*) [ -e '${apparmor.dir}/accepts' ] || exit 1 ;; esac`, '',
].join('\n'));
chmodSync(join(apparmor.dir, 'apparmor_parser'), 0o755);

const dpkg = (...args) => run('dpkg', args, {
  timeout: 300000, env: { ...process.env, PATH: `${apparmor.dir}:${process.env.PATH}` },
});
const pick = (environment) => Object.fromEntries(kept.map((name) => [name, environment[name]]));

// The default handler of orvex: links as the desktop resolves it (gio reads mimeinfo.cache).
async function schemeHandler() {
  const { stdout } = await run('gio', ['mime', 'x-scheme-handler/orvex'], { timeout: 30000 });
  return stdout;
}

function diagnosticsOnFailure(t) {
  const tail = (path) => (existsSync(path) ? readFileSync(path, 'utf8').split('\n').slice(-30).join('\n') : '(none)');
  t.diagnostic(`launcher.log:\n${tail(join(home, 'Library/Logs/Orvex/launcher.log'))}`);
  t.diagnostic(`service.log:\n${tail(join(home, 'Library/Logs/Orvex/service.log'))}`);
  t.diagnostic(`Orvex:\n${orvex?.output.slice(-3000) ?? '(not started)'}`);
}

// Starts the installed Orvex as a user would, by name from PATH, and waits for its page.
async function launch(t, { replacing } = {}) {
  orvex = new Orvex(installed, [], { program: 'orvex' });
  const service = new Service(installed);
  try {
    const pid = await waitFor('the service to run', async () => {
      const current = await mainPid(unit);
      return current && current !== replacing && (await service.healthy()) ? current : 0;
    }, { timeout: 120000 });
    await service.waitForPageEvent('loaded', (detail) => detail.orvexNative === 'true', { timeout: 120000 });
    return { pid, service };
  } catch (error) {
    diagnosticsOnFailure(t);
    throw error;
  }
}

async function quit() {
  const quitting = orvex;
  orvex = undefined;
  await quitting.quit().catch(() => quitting.kill());
}

test('installing puts the bundle under /usr/lib, orvex on PATH, and the entry, icon and scheme where the desktop reads them', async () => {
  apparmor.accepts(false);
  await dpkg('-i', packages.old);
  // An AppArmor that cannot read the profile (AppArmor 3: no user-namespace rule) gets none.
  assert.ok(existsSync(apparmor.shipped));
  assert.ok(apparmor.calls().some((call) => call.includes('--skip-kernel-load')), 'the parser was asked');
  assert.ok(!existsSync(apparmor.profile), 'no profile that AppArmor would refuse at boot');
  const { stdout: found } = await run('sh', ['-c', 'command -v orvex']);
  assert.equal(found.trim(), '/usr/bin/orvex');
  assert.equal(realpathSync('/usr/bin/orvex'), `${installed}/Contents/MacOS/Orvex`);
  assert.equal(realpathSync(`${installed}/Contents/Resources/node/bin/node`), realpathSync(process.execPath));
  const { stdout: version } = await run('orvex', ['--version'], { timeout: 30000 });
  assert.equal(version.trim(), `Orvex ${versions.old}`);

  const entry = readFileSync(systemEntry, 'utf8');
  assert.match(entry, /^Exec=orvex %u$/m);
  assert.match(entry, /^Icon=com\.quorlan\.orvex$/m);
  // The triggers of the desktop database and the icon cache ran.
  assert.match(readFileSync('/usr/share/applications/mimeinfo.cache', 'utf8'),
    /^x-scheme-handler\/orvex=com\.quorlan\.orvex\.desktop;$/m);
  assert.ok(readFileSync('/usr/share/icons/hicolor/icon-theme.cache').includes('com.quorlan.orvex'),
    'the icon cache lists the icon');
  assert.match(await schemeHandler(), /com\.quorlan\.orvex\.desktop/);
});

test('the installed Orvex registers its service and shows the page, and copies no desktop entry for the user', async (t) => {
  desktop = new Desktop();
  await desktop.ready;
  const { pid } = await launch(t);

  const unitText = readFileSync(unitFile, 'utf8');
  assert.ok(unitText.includes(`\nConditionFileIsExecutable=${launcher}\n`), unitText);
  assert.ok(unitText.includes(`\nBundleVersion="${versions.old}"\n`), unitText);
  for (const copy of userCopies) assert.ok(!existsSync(copy), `${copy} is not written`);
  assert.match(await schemeHandler(), /com\.quorlan\.orvex\.desktop/);

  writeFileSync(marker, 'written before the upgrade\n');
  first = { pid, environment: pick(environmentOf(pid)) };
  await quit();
  assert.equal(await mainPid(unit), pid, 'the service runs on without the window');
});

test('an upgrade while the service runs unwatched: the next launch replaces the service silently and keeps its state', async (t) => {
  apparmor.accepts(true);
  await dpkg('-i', packages.new);
  // An AppArmor that reads the profile gets it where it reads profiles; in this chroot, and
  // with no AppArmor in the kernel, nothing is loaded.
  assert.equal(readFileSync(apparmor.profile, 'utf8'), readFileSync(apparmor.shipped, 'utf8'));
  assert.match(readFileSync(apparmor.profile, 'utf8'),
    /^profile orvex \/usr\/lib\/orvex\/Orvex\.app\/Contents\/MacOS\/Orvex flags=\(unconfined\) \{\n {2}userns,$/m);
  assert.ok(!apparmor.calls().some((call) => call.includes('--replace')), apparmor.calls().join('\n'));
  // This user manager started before the package was first installed, so it does not run the
  // package's change watch, which a manager starts at login (upgrade.test.mjs): the running
  // service is left to the next launch, as after an upgrade from a version without the watch.
  assert.equal(await mainPid(unit), first.pid, 'without the watch, installing leaves the running service alone');
  const { stdout: version } = await run('orvex', ['--version'], { timeout: 30000 });
  assert.equal(version.trim(), `Orvex ${versions.new}`);

  const { pid } = await launch(t, { replacing: first.pid });
  assert.ok(!existsSync(`/proc/${first.pid}`), 'the old service has ended');
  assert.ok(readFileSync(unitFile, 'utf8').includes(`\nBundleVersion="${versions.new}"\n`));
  assert.deepEqual(pick(environmentOf(pid)), first.environment);
  assert.equal(readFileSync(marker, 'utf8'), 'written before the upgrade\n');
  // Nothing asked the user anything: the main window is the only one, with no dialog.
  assert.equal((await windows('Orvex')).length, 1);
  assert.match(readFileSync(join(home, 'Library/Logs/Orvex/launcher.log'), 'utf8'),
    /Replacing a loaded Orvex service/);
  for (const copy of userCopies) assert.ok(!existsSync(copy), `${copy} is not written`);
  await quit();
});

test('removing takes the programs and the desktop entry away, keeps the user\'s data, and the unit left behind is skipped at login', async () => {
  await dpkg('-r', 'orvex');
  for (const file of [...systemFiles, apparmor.profile]) assert.ok(!existsSync(file), `${file} is removed`);
  assert.doesNotMatch(readFileSync('/usr/share/applications/mimeinfo.cache', 'utf8'), /orvex/);
  assert.doesNotMatch(await schemeHandler(), /com\.quorlan\.orvex\.desktop/);
  assert.ok(existsSync(unitFile), 'the user\'s unit stays: removal does not reach into homes');
  assert.ok(existsSync(marker), 'the service\'s state stays');

  // The next login: the manager reads the units again and starts what default.target wants.
  await systemctl('stop', unit);
  await systemctl('daemon-reload');
  await systemctl('start', 'default.target');
  const shown = await systemctl('show', '--property=ConditionResult,ActiveState', unit);
  assert.match(shown, /^ConditionResult=no$/m);
  assert.match(shown, /^ActiveState=inactive$/m);
  assert.equal((await systemctl('--failed', '--plain', '--no-legend')).trim(), '');
  assert.match(await systemctlState('status', unit),
    new RegExp(`ConditionFileIsExecutable=${launcher.replace(/[.]/g, '\\.')} was not met`));
});
