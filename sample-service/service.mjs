// The local service behind Orvex: health, the badge count, alerts for the desktop shell, the
// update status and the web interface, all on one loopback HTTP server.
import { randomBytes, randomUUID } from 'node:crypto';
import { readFile } from 'node:fs/promises';
import http from 'node:http';
import { AlertStore } from './alert-store.mjs';
import { EventLog } from './event-log.mjs';
import {
    HttpError,
    isJsonRequest,
    isPlainObject,
    loopbackAuthorities,
    readJsonBody,
    sameOrigin,
    sendError,
    sendJson,
} from './http-util.mjs';
import {
    SESSION_COOKIE_NAME,
    bearerCredentials,
    cookieValues,
    generateToken,
    tokenMatches,
    writeTokenFile,
} from './session-token.mjs';

export const APP_NAME = 'emro-durable-app';
const PAGE_TEMPLATE = new URL('./web/index.html', import.meta.url);
const PROBE_FRAME_TEMPLATE = new URL('./web/probe-frame.html', import.meta.url);
const OBSERVER_PATTERN = /^[A-Za-z0-9-]{1,128}$/;
const MAX_TEXT = 500;
const MAX_COUNT = 1_000_000;
const RECENT_ALERTS = 20;
// Bounds of the misbehaviour a test may ask for: 9 s of delay (the server's own request
// time-out is 10 s), 64 MiB of padding, 10,000 alerts repeated in every alerts answer.
const MISBEHAVIOUR_LIMITS = { nativeDelayMs: 9_000, nativePaddingBytes: 64 * 1024 * 1024, nativeAlertsRepeat: 10_000 };

export function createService({
    stateDirectory,
    version = '0.0.0',
    webOrigin = null, // the web origin the alerts' links belong to; the local origin if null
    // Awaited before the service reports ready, after the token is written.
    beforeReady = async () => {},
    now = () => Date.now(),
    log = () => {},
}) {
    const alerts = new AlertStore({ now });
    const pageEvents = new EventLog({ now });
    const state = {
        ready: false,
        token: null,
        port: null,
        pageTemplate: null,
        probeFrameTemplate: null,
        count: 0,
        signedIn: false,
        // What the control interface may change, for tests of the shell.
        healthReady: true,
        pageConfig: { defineUpdateCheck: true, handleNavigate: true, probeSubframe: false, keepStateOnLeave: false },
        updateAnswer: null, // { status, body } replacing the normal update status
        // How the answers to the shell's own requests (/api/native/...) misbehave: how long
        // each waits before it is sent, and how many bytes of blank space pad its JSON.
        nativeDelayMs: 0,
        nativePaddingBytes: 0,
        // For benchmarks of the shell's alert poll: every alerts answer carries this many
        // alerts on top of the new ones, the same each time (so the shell replaces its
        // notifications), and the answers sent so far are counted.
        nativeAlertsRepeat: 0,
        repeatedAlerts: [],
        nativeAlertsAnswered: 0,
        // For tests of the shell: the badge answers sent, and the answers to its own requests
        // whose client had given up by the time they were ready.
        nativeBadgeAnswered: 0,
        nativeAbandoned: 0,
    };

    const localOrigin = () => `http://127.0.0.1:${state.port}`;
    const alertsOrigin = () => webOrigin ?? localOrigin();

    function makeAlert({ title, body }) {
        const id = `alert-${randomUUID()}`;
        return {
            id,
            title,
            body,
            webURL: new URL(`/messages/${id}`, alertsOrigin()).href,
            localPath: `/?alert=${encodeURIComponent(id)}`,
        };
    }

    function updateStatus() {
        return {
            currentVersion: version,
            enabled: true,
            status: 'idle',
            checkError: '',
            checkedAt: new Date(now()).toISOString(),
        };
    }

    function requireToken(request) {
        if (!tokenMatches(state.token, bearerCredentials(request.headers.authorization))) {
            throw new HttpError(401, 'a valid bearer token is required');
        }
    }

    // Requests that reveal alerts or change state need the session token: as the cookie the
    // shell gives its own web view (the page's requests), or as a bearer token (a program that
    // can read the token file). An Origin header proves nothing: any local program can send
    // one. A cookie that comes with another origin's Origin was sent for a foreign page.
    function requireSessionToken(request) {
        if (tokenMatches(state.token, bearerCredentials(request.headers.authorization))) {
            return;
        }
        const cookies = cookieValues(request.headers.cookie, SESSION_COOKIE_NAME);
        if (!cookies.some((value) => tokenMatches(state.token, value))) {
            throw new HttpError(401, `the session token is required, as the ${SESSION_COOKIE_NAME} cookie or a bearer token`);
        }
        if (request.headers.origin !== undefined && !sameOrigin(request, state.port)) {
            throw new HttpError(403, 'only this service\'s own page may send its cookie');
        }
    }

    // Requests that change state on behalf of the page: a foreign page can neither send them
    // (JSON forces a preflight) nor hold the token.
    async function pageRequestBody(request) {
        requireSessionToken(request);
        if (!isJsonRequest(request)) {
            throw new HttpError(415, 'expected application/json');
        }
        return readJsonBody(request);
    }

    async function objectBody(request, read) {
        const body = await read(request);
        if (!isPlainObject(body)) {
            throw new HttpError(400, 'expected a JSON object');
        }
        return body;
    }

    function text(value, name, fallback) {
        if (value === undefined) {
            return fallback;
        }
        if (typeof value !== 'string' || value.length > MAX_TEXT) {
            throw new HttpError(400, `${name} must be a string of at most ${MAX_TEXT} characters`);
        }
        return value;
    }

    // The shell's own requests, slowed down or padded as a test asked. Whether the client is
    // still there afterwards: one that gave up meanwhile takes nothing away, so the alerts it
    // would have taken stay for its next request.
    async function nativeDelay(request) {
        if (state.nativeDelayMs > 0) {
            await new Promise((resolve) => setTimeout(resolve, state.nativeDelayMs));
        }
        if (request.socket?.destroyed) {
            state.nativeAbandoned += 1;
            return false;
        }
        return true;
    }

    function sendNative(response, value) {
        const body = JSON.stringify(value) + ' '.repeat(state.nativePaddingBytes);
        response.writeHead(200, {
            'Content-Type': 'application/json; charset=utf-8',
            'Content-Length': Buffer.byteLength(body),
            'Cache-Control': 'no-store',
        });
        response.end(body);
    }

    function sendAppState(response) {
        sendJson(response, 200, {
            count: state.count,
            signedIn: state.signedIn,
            version,
            alerts: alerts.recent(RECENT_ALERTS),
        });
    }

    // The page, or with `probe` the frame probe, which only the page itself may embed. Each
    // page served is recorded, so tests of the shell can tell whether it loaded a page at all.
    function servePage(response, url, { probe = false } = {}) {
        pageEvents.append('served', { path: url.pathname + url.search });
        const nonce = randomBytes(16).toString('base64');
        const ancestors = probe ? "'self'" : "'none'";
        const config = JSON.stringify(state.pageConfig).replaceAll('<', '\\u003c');
        const html = (probe ? state.probeFrameTemplate : state.pageTemplate)
            .replaceAll('__NONCE__', nonce)
            .replace('__PAGE_CONFIG__', config);
        response.writeHead(200, {
            'Content-Type': 'text/html; charset=utf-8',
            'Content-Length': Buffer.byteLength(html),
            'Cache-Control': 'no-store',
            'Content-Security-Policy':
                `default-src 'self'; script-src 'nonce-${nonce}'; style-src 'unsafe-inline'; ` +
                `img-src 'self' data:; connect-src 'self'; frame-ancestors ${ancestors}; base-uri 'none'`,
            'X-Content-Type-Options': 'nosniff',
            'Referrer-Policy': 'no-referrer',
        });
        response.end(html);
    }

    // Control interface for tests of the shell. It needs the same bearer token as the alerts:
    // the token file is readable only by the user the service runs as, and whoever can read
    // it can already read every alert, so these requests grant nothing beyond what the token
    // grants already. It stays available in the shipped bundle, so end-to-end tests drive the
    // real service without a special agent definition.
    const testRoutes = {
        'POST /api/test/alerts': async (request, response) => {
            const body = await objectBody(request, readJsonBody);
            const overrides = Array.isArray(body.alerts) ? body.alerts : [body];
            const raised = overrides.map((fields) => {
                if (!isPlainObject(fields)) {
                    throw new HttpError(400, 'each alert must be an object');
                }
                // Fields given replace the generated ones; a null removes a field, so tests
                // can raise incomplete or malformed alerts on purpose.
                const alert = { ...makeAlert({ title: 'Test alert', body: 'Raised by a test.' }), ...fields };
                for (const key of Object.keys(alert)) {
                    if (alert[key] === null) {
                        delete alert[key];
                    }
                }
                return alerts.add(alert);
            });
            sendJson(response, 201, { alerts: raised });
        },
        'PUT /api/test/badge': async (request, response) => {
            const body = await objectBody(request, readJsonBody);
            if (!('count' in body)) {
                throw new HttpError(400, 'count is required');
            }
            state.count = body.count; // any JSON value, so tests can send odd counts
            sendJson(response, 200, { count: state.count });
        },
        'PUT /api/test/config': async (request, response) => {
            const body = await objectBody(request, readJsonBody);
            if ('healthReady' in body) {
                state.healthReady = body.healthReady === true;
            }
            for (const key of ['defineUpdateCheck', 'handleNavigate', 'probeSubframe', 'keepStateOnLeave']) {
                if (key in body) {
                    state.pageConfig[key] = body[key] === true;
                }
            }
            for (const [key, limit] of Object.entries(MISBEHAVIOUR_LIMITS)) {
                if (key in body) {
                    if (!Number.isInteger(body[key]) || body[key] < 0 || body[key] > limit) {
                        throw new HttpError(400, `${key} must be a whole number from 0 to ${limit}`);
                    }
                    state[key] = body[key];
                }
            }
            if (state.repeatedAlerts.length !== state.nativeAlertsRepeat) {
                state.repeatedAlerts = Array.from({ length: state.nativeAlertsRepeat }, (_, index) => {
                    const id = `alert-repeated-${index + 1}`;
                    return {
                        id,
                        title: `Repeated alert ${index + 1}`,
                        body: 'The same alert in every answer, for a benchmark.',
                        webURL: new URL(`/messages/${id}`, alertsOrigin()).href,
                        localPath: `/?alert=${id}`,
                    };
                });
            }
            if ('updateAnswer' in body) {
                const answer = body.updateAnswer;
                if (answer !== null && !isPlainObject(answer)) {
                    throw new HttpError(400, 'updateAnswer must be an object or null');
                }
                state.updateAnswer = answer && {
                    status: Number.isInteger(answer.status) ? answer.status : 200,
                    body: answer.body ?? {},
                };
            }
            sendJson(response, 200, {
                healthReady: state.healthReady,
                ...state.pageConfig,
                updateAnswer: state.updateAnswer,
                nativeDelayMs: state.nativeDelayMs,
                nativePaddingBytes: state.nativePaddingBytes,
                nativeAlertsRepeat: state.nativeAlertsRepeat,
                nativeAlertsAnswered: state.nativeAlertsAnswered,
                nativeBadgeAnswered: state.nativeBadgeAnswered,
                nativeAbandoned: state.nativeAbandoned,
            });
        },
        'GET /api/test/page-events': async (request, response, url) => {
            const after = Number.parseInt(url.searchParams.get('after') ?? '0', 10);
            sendJson(response, 200, { events: pageEvents.after(Number.isNaN(after) ? 0 : after) });
        },
        'DELETE /api/test/page-events': async (request, response) => {
            pageEvents.clear();
            sendJson(response, 200, { events: [] });
        },
    };

    const routes = {
        'GET /healthz': async (request, response) => {
            sendJson(response, 200, { app: APP_NAME, ready: state.ready && state.healthReady });
        },
        'GET /api/native/badge': async (request, response) => {
            if (await nativeDelay(request)) {
                sendNative(response, { count: state.count });
                state.nativeBadgeAnswered += 1;
            }
        },
        'GET /api/native/alerts': async (request, response, url) => {
            requireSessionToken(request);
            const observer = url.searchParams.get('observer');
            if (observer === null || !OBSERVER_PATTERN.test(observer)) {
                throw new HttpError(400, 'the query item observer is required');
            }
            if (await nativeDelay(request)) {
                const fresh = alerts.takeFor(observer);
                sendNative(response, { alerts: [...fresh, ...state.repeatedAlerts], webOrigin: alertsOrigin() });
                state.nativeAlertsAnswered += 1;
            }
        },
        'POST /api/update/check': async (request, response) => {
            requireSessionToken(request);
            request.resume();
            // Recorded, so tests of the shell see its update check reach the service.
            pageEvents.append('update-request', { answered: state.updateAnswer?.status ?? 200 });
            if (state.updateAnswer) {
                sendJson(response, state.updateAnswer.status, state.updateAnswer.body);
            } else {
                sendJson(response, 200, updateStatus());
            }
        },
        // The page's state, recent alerts included. The page asks with POST; either is answered.
        'GET /api/app/state': async (request, response) => {
            requireSessionToken(request);
            sendAppState(response);
        },
        'POST /api/app/state': async (request, response) => {
            requireSessionToken(request);
            request.resume();
            sendAppState(response);
        },
        'POST /api/app/alerts': async (request, response) => {
            const body = await objectBody(request, pageRequestBody);
            const title = text(body.title, 'title', 'New message').trim() || 'New message';
            const alert = alerts.add(makeAlert({ title, body: text(body.body, 'body', '') }));
            if (Number.isInteger(state.count) && state.count >= 0 && state.count < MAX_COUNT) {
                state.count += 1; // a new message is unread
            }
            log(`alert raised: ${alert.id}`);
            sendJson(response, 201, { alert, count: state.count });
        },
        'PUT /api/app/badge': async (request, response) => {
            const body = await objectBody(request, pageRequestBody);
            if (!Number.isInteger(body.count) || body.count < 0 || body.count > MAX_COUNT) {
                throw new HttpError(400, `count must be a whole number from 0 to ${MAX_COUNT}`);
            }
            state.count = body.count;
            sendJson(response, 200, { count: state.count });
        },
        'PUT /api/app/session': async (request, response) => {
            const body = await objectBody(request, pageRequestBody);
            if (typeof body.signedIn !== 'boolean') {
                throw new HttpError(400, 'signedIn must be a boolean');
            }
            state.signedIn = body.signedIn;
            sendJson(response, 200, { signedIn: state.signedIn });
        },
        'POST /api/page-events': async (request, response) => {
            const body = await objectBody(request, pageRequestBody);
            if (typeof body.type !== 'string' || !/^[a-z][a-z-]{0,63}$/.test(body.type)) {
                throw new HttpError(400, 'type must be a short lower-case name');
            }
            const event = pageEvents.append(body.type, body.detail);
            sendJson(response, 201, { sequence: event.sequence });
        },
    };

    function pageRoute(pathname) {
        return pathname === '/' || /^\/messages\/[A-Za-z0-9-]+$/.test(pathname);
    }

    async function handle(request, response) {
        const authority = request.headers.host;
        if (authority === undefined || !loopbackAuthorities(state.port).has(authority.toLowerCase())) {
            throw new HttpError(421, 'this service answers only on its loopback address');
        }
        const url = new URL(request.url, localOrigin());
        const key = `${request.method} ${url.pathname}`;
        if (key === 'GET /healthz') {
            return routes[key](request, response, url);
        }
        if (!state.ready) {
            throw new HttpError(503, 'starting');
        }
        if (request.method === 'GET' && pageRoute(url.pathname)) {
            return servePage(response, url);
        }
        if (key === 'GET /probe-frame') {
            return servePage(response, url, { probe: true });
        }
        if (testRoutes[key]) {
            requireToken(request);
            return testRoutes[key](request, response, url);
        }
        if (routes[key]) {
            return routes[key](request, response, url);
        }
        const known = [...Object.keys(routes), ...Object.keys(testRoutes)].some((route) =>
            route.endsWith(` ${url.pathname}`),
        );
        throw known ? new HttpError(405, 'method not allowed') : new HttpError(404, 'not found');
    }

    const server = http.createServer((request, response) => {
        handle(request, response).catch((error) => {
            const status = error instanceof HttpError ? error.status : 500;
            if (status === 500) {
                log(`request failed: ${request.method} ${request.url}: ${error.stack ?? error}`);
            }
            if (!response.headersSent) {
                const headers = status === 401 ? { 'WWW-Authenticate': 'Bearer' } : {};
                sendError(response, status, status === 500 ? 'internal error' : error.message, headers);
            } else {
                response.destroy();
            }
        });
    });
    // Answers well within the shell's three-second time-outs, or not at all.
    server.requestTimeout = 10_000;
    server.headersTimeout = 5_000;

    async function initialise() {
        state.pageTemplate = await readFile(PAGE_TEMPLATE, 'utf8');
        state.probeFrameTemplate = await readFile(PROBE_FRAME_TEMPLATE, 'utf8');
        state.token = generateToken();
        const tokenPath = await writeTokenFile(stateDirectory, state.token);
        await beforeReady();
        state.ready = true;
        log(`ready; session token written to ${tokenPath}`);
    }

    return {
        server,
        // Listens first and initialises afterwards: a second instance that cannot bind the
        // port never replaces the token of the one that is running.
        async start(port, host = '127.0.0.1') {
            await new Promise((resolve, reject) => {
                server.once('error', reject);
                server.listen(port, host, () => {
                    server.off('error', reject);
                    resolve();
                });
            });
            state.port = server.address().port;
            log(`listening on ${localOrigin()}/`);
            await initialise();
            return state.port;
        },
        async stop() {
            await new Promise((resolve) => {
                server.close(() => resolve());
                server.closeAllConnections();
            });
        },
        get port() {
            return state.port;
        },
        get token() {
            return state.token;
        },
    };
}
