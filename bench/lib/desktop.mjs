// The parts of a desktop session the programs under test expect.
import { spawn } from 'node:child_process';
import { gdbusCall, hasOwner, waitFor } from '../../tests/e2e/lib/session.mjs';

// What a desktop session runs before any program starts: a notification server (Orvex asks it
// about its permission) and the desktop portal, which GTK asks for the desktop's settings
// while it opens the display. A new private session would otherwise start the portal on the
// first program's request, and that program would wait for it (0.2 to 0.45 s on this
// machine). Returns the notification server's process so the caller can stop it.
export async function startDesktop() {
  const server = spawn('/usr/lib/notification-daemon/notification-daemon', ['--replace'],
    { stdio: 'ignore' });
  await waitFor('the notification server', () => hasOwner('org.freedesktop.Notifications'),
    { timeout: 30000 });
  await gdbusCall('org.freedesktop.portal.Desktop', '/org/freedesktop/portal/desktop',
    'org.freedesktop.portal.Settings.Read', 'org.freedesktop.appearance', 'color-scheme');
  return server;
}
