// The entry module as the launcher runs it: a separate process configured by its environment.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { mkdtemp, open, readFile, rm, stat } from 'node:fs/promises';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';

const serviceDirectory = new URL('..', import.meta.url).pathname;

async function freePort() {
    const server = net.createServer();
    server.listen(0, '127.0.0.1');
    await once(server, 'listening');
    const { port } = server.address();
    server.close();
    await once(server, 'close');
    return port;
}

function run(env) {
    const child = spawn(process.execPath, ['--conditions=source', 'server.mjs'], {
        cwd: serviceDirectory,
        env: { PATH: process.env.PATH, ...env },
        stdio: ['ignore', 'pipe', 'pipe'],
    });
    const output = { stdout: '', stderr: '' };
    child.stdout.on('data', (chunk) => (output.stdout += chunk));
    child.stderr.on('data', (chunk) => (output.stderr += chunk));
    const exited = once(child, 'exit');
    return { child, output, exited };
}

test('started with the launcher environment it serves, writes its token and stops on SIGTERM', async () => {
    const home = await mkdtemp(path.join(os.tmpdir(), 'orvex-sample-home-'));
    const state = path.join(home, 'state');
    const port = await freePort();
    const { child, output, exited } = run({ HOME: home, EMRO_DURABLE_STATE: state, EMRO_DURABLE_PORT: String(port) });
    try {
        // Generous: start-up takes well under a second, but the machine may be busy.
        let health = null;
        for (let attempt = 0; attempt < 300 && !health?.ready; attempt++) {
            health = await fetch(`http://127.0.0.1:${port}/healthz`).then((r) => r.json(), () => null);
            if (!health?.ready) {
                await new Promise((resolve) => setTimeout(resolve, 100));
            }
        }
        assert.deepEqual(health, { app: 'emro-durable-app', ready: true }, output.stderr);
        assert.equal((await stat(path.join(state, 'session-token'))).mode & 0o777, 0o600);
        child.kill('SIGTERM');
        const [code] = await exited;
        assert.equal(code, 0);
        assert.match(output.stdout, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ listening on http:\/\/127\.0\.0\.1:\d+\/$/m);
    } finally {
        child.kill('SIGKILL');
        await rm(home, { recursive: true, force: true });
    }
});

test('with a stop delay it keeps serving after SIGTERM', async () => {
    const home = await mkdtemp(path.join(os.tmpdir(), 'orvex-sample-home-'));
    const port = await freePort();
    const { child, output } = run({
        HOME: home,
        EMRO_DURABLE_STATE: path.join(home, 'state'),
        EMRO_DURABLE_PORT: String(port),
        ORVEX_SAMPLE_STOP_DELAY_MS: '600000',
    });
    const health = () => fetch(`http://127.0.0.1:${port}/healthz`).then((r) => r.json(), () => null);
    try {
        let answer = null;
        for (let attempt = 0; attempt < 300 && !answer?.ready; attempt++) {
            answer = await health();
            if (!answer?.ready) {
                await new Promise((resolve) => setTimeout(resolve, 100));
            }
        }
        assert.equal(answer?.ready, true, output.stderr);
        child.kill('SIGTERM');
        for (let attempt = 0; attempt < 300 && !/SIGTERM received/.test(output.stdout); attempt++) {
            await new Promise((resolve) => setTimeout(resolve, 100));
        }
        assert.match(output.stdout, /SIGTERM received, stopping/);
        assert.equal((await health())?.ready, true, 'still serving after SIGTERM');
        assert.equal(child.exitCode, null);
    } finally {
        child.kill('SIGKILL');
        await rm(home, { recursive: true, force: true });
    }
});

test('a missing or invalid port ends the process with a message', async () => {
    for (const value of [undefined, '0', '65536', 'http', ' 80']) {
        const env = value === undefined ? {} : { EMRO_DURABLE_PORT: value };
        const { output, exited } = run({ HOME: os.tmpdir(), EMRO_DURABLE_STATE: path.join(os.tmpdir(), 'unused'), ...env });
        const [code] = await exited;
        assert.equal(code, 1, String(value));
        assert.match(output.stderr, /EMRO_DURABLE_PORT/, String(value));
    }
});

test('a log that cannot be written does not stop the service', async () => {
    const home = await mkdtemp(path.join(os.tmpdir(), 'orvex-sample-home-'));
    const port = await freePort();
    // /dev/full fails every write with "no space left on device", as a full disk does.
    const full = await open('/dev/full', 'w');
    const child = spawn(process.execPath, ['--conditions=source', 'server.mjs'], {
        cwd: serviceDirectory,
        env: { PATH: process.env.PATH, HOME: home, EMRO_DURABLE_STATE: path.join(home, 'state'), EMRO_DURABLE_PORT: String(port) },
        stdio: ['ignore', full.fd, full.fd],
    });
    const exited = once(child, 'exit');
    try {
        let health = null;
        for (let attempt = 0; attempt < 300 && !health?.ready && child.exitCode === null; attempt++) {
            health = await fetch(`http://127.0.0.1:${port}/healthz`).then((r) => r.json(), () => null);
            if (!health?.ready) {
                await new Promise((resolve) => setTimeout(resolve, 100));
            }
        }
        assert.deepEqual(health, { app: 'emro-durable-app', ready: true });
        // A request that logs (an alert raised by the page) is answered too.
        const token = (await readFile(path.join(home, 'state', 'session-token'), 'utf8')).trim();
        const raised = await fetch(`http://127.0.0.1:${port}/api/app/alerts`, {
            method: 'POST',
            headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${token}` },
            body: JSON.stringify({ title: 'Logged nowhere' }),
        });
        assert.equal(raised.status, 201);
        assert.equal(child.exitCode, null, 'still running');
        child.kill('SIGTERM');
        const [code] = await exited;
        assert.equal(code, 0);
    } finally {
        child.kill('SIGKILL');
        await full.close();
        await rm(home, { recursive: true, force: true });
    }
});
