// Entry module of the local service. The launcher starts it with the working directory set
// to this folder and this environment:
//   EMRO_DURABLE_PORT    the loopback port to listen on (required)
//   EMRO_DURABLE_STATE   the state directory (default: the per-user application-support one)
//   ORVEX_WEB_ORIGIN     the web origin that alert links belong to (default: the local origin)
//   ORVEX_SAMPLE_READY_DELAY_MS  wait this long before reporting ready (to exercise start-up)
//   ORVEX_SAMPLE_STOP_DELAY_MS   keep serving this long after SIGTERM (a service slow to stop)
import { fstatSync, readFileSync, writeSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createService } from './service.mjs';

// The output goes to the service's log file. A log that cannot be written (a full disk, a
// folder gone read-only) must not stop the service: a line that cannot be written is
// dropped, and writing goes on once there is room again. Output to a pipe goes through the
// stream, whose failures (the reader gone) are dropped too.
const isFile = (fd) => {
    try {
        return fstatSync(fd).isFile();
    } catch {
        return false;
    }
};
const outputs = new Map([
    [process.stdout, isFile(1) ? 1 : null],
    [process.stderr, isFile(2) ? 2 : null],
]);
for (const stream of outputs.keys()) {
    stream.on('error', () => {});
}

function output(stream, text) {
    const fd = outputs.get(stream);
    if (fd === null) {
        stream.write(text);
        return;
    }
    try {
        writeSync(fd, text);
    } catch {
        // Dropped: see above.
    }
}

function log(message) {
    output(process.stdout, `${new Date().toISOString().replace(/\.\d{3}Z$/, 'Z')} ${message}\n`);
}

function fail(message) {
    output(process.stderr, `server.mjs: ${message}\n`);
    process.exit(1);
}

function portFrom(value) {
    if (value === undefined || !/^\d{1,5}$/.test(value)) {
        return null;
    }
    const port = Number(value);
    return port >= 1 && port <= 65535 ? port : null;
}

function webOriginFrom(value) {
    if (value === undefined || value === '') {
        return null;
    }
    let url;
    try {
        url = new URL(value);
    } catch {
        fail(`ORVEX_WEB_ORIGIN is not a URL: ${value}`);
    }
    if (url.protocol !== 'https:' && url.protocol !== 'http:') {
        fail(`ORVEX_WEB_ORIGIN must be an http or https origin: ${value}`);
    }
    return url.origin;
}

const port = portFrom(process.env.EMRO_DURABLE_PORT);
if (port === null) {
    fail(`EMRO_DURABLE_PORT must be a port number from 1 to 65535, not ${process.env.EMRO_DURABLE_PORT}`);
}
const stateDirectory =
    process.env.EMRO_DURABLE_STATE ||
    path.join(process.env.HOME || os.homedir(), 'Library/Application Support/Emro Durable App');
const readyDelayMs = Number.parseInt(process.env.ORVEX_SAMPLE_READY_DELAY_MS ?? '0', 10) || 0;
const stopDelayMs = Number.parseInt(process.env.ORVEX_SAMPLE_STOP_DELAY_MS ?? '0', 10) || 0;
const { version } = JSON.parse(readFileSync(new URL('./package.json', import.meta.url), 'utf8'));

const service = createService({
    stateDirectory,
    version,
    webOrigin: webOriginFrom(process.env.ORVEX_WEB_ORIGIN),
    beforeReady: () => new Promise((resolve) => setTimeout(resolve, readyDelayMs)),
    log,
});

let stopping = false;
for (const signal of ['SIGTERM', 'SIGINT']) {
    process.on(signal, () => {
        if (stopping) {
            return;
        }
        stopping = true;
        log(`${signal} received, stopping`);
        setTimeout(() => service.stop().then(() => process.exit(0)), stopDelayMs);
    });
}

try {
    await service.start(port);
} catch (error) {
    fail(error.code === 'EADDRINUSE' ? `port ${port} is already in use` : String(error.stack ?? error));
}
