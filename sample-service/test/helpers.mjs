// Shared fixtures for the service tests: a service on an ephemeral loopback port with its
// own state directory.
import { mkdtemp, rm } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { createService } from '../service.mjs';

export async function startService(options = {}) {
    const root = await mkdtemp(path.join(os.tmpdir(), 'orvex-sample-'));
    const stateDirectory = path.join(root, 'state');
    const service = createService({ stateDirectory, version: '9.8.7', ...options });
    await service.start(0);
    const base = `http://127.0.0.1:${service.port}`;
    return {
        service,
        base,
        root,
        stateDirectory,
        request(pathname, init = {}) {
            return fetch(base + pathname, init);
        },
        // As the service's own page sends it: with its Origin and the shell's session cookie.
        fromPage(pathname, init = {}) {
            return fetch(base + pathname, {
                ...init,
                headers: { Origin: base, Cookie: `orvex-session=${service.token}`, ...init.headers },
            });
        },
        authorised(pathname, init = {}) {
            return fetch(base + pathname, {
                ...init,
                headers: { Authorization: `Bearer ${service.token}`, ...init.headers },
            });
        },
        async close() {
            await service.stop();
            await rm(root, { recursive: true, force: true });
        },
    };
}

export const json = { 'Content-Type': 'application/json' };
