// The parts of a desktop session the programs under test expect.
import { spawn } from 'node:child_process';
import { hasOwner, waitFor } from '../../tests/e2e/lib/session.mjs';

// A notification server, as a desktop session has one; Orvex asks it about its permission.
// Returns the server's process so the caller can stop it.
export async function startNotificationServer() {
  const server = spawn('/usr/lib/notification-daemon/notification-daemon', ['--replace'],
    { stdio: 'ignore' });
  await waitFor('the notification server', () => hasOwner('org.freedesktop.Notifications'),
    { timeout: 30000 });
  return server;
}
