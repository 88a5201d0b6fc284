import assert from 'node:assert/strict';
import { mkdtemp, readdir, readFile, rm, stat } from 'node:fs/promises';
import { request as httpRequest } from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import vm from 'node:vm';
import { createService } from '../service.mjs';
import { json, startService } from './helpers.mjs';

describe('health and start-up', () => {
    test('healthz names the app and is ready once the token file is written', async () => {
        const root = await mkdtemp(path.join(os.tmpdir(), 'orvex-sample-'));
        let release;
        const held = new Promise((resolve) => (release = resolve));
        const service = createService({ stateDirectory: path.join(root, 'state'), beforeReady: () => held });
        const started = service.start(0);
        await new Promise((resolve) => service.server.once('listening', resolve));
        const base = () => `http://127.0.0.1:${service.server.address().port}`;

        const early = await fetch(`${base()}/healthz`);
        assert.equal(early.status, 200);
        assert.deepEqual(await early.json(), { app: 'emro-durable-app', ready: false });
        assert.equal((await fetch(`${base()}/api/native/badge`)).status, 503);

        release();
        await started;
        assert.deepEqual(await (await fetch(`${base()}/healthz`)).json(), {
            app: 'emro-durable-app',
            ready: true,
        });
        await service.stop();
        await rm(root, { recursive: true, force: true });
    });

    test('a request naming another host is refused (DNS rebinding)', async () => {
        const fixture = await startService();
        try {
            const status = await new Promise((resolve, reject) => {
                httpRequest(`${fixture.base}/healthz`, { headers: { Host: `attacker.example:${fixture.service.port}` } }, (response) => {
                    response.resume();
                    resolve(response.statusCode);
                })
                    .on('error', reject)
                    .end();
            });
            assert.equal(status, 421);
        } finally {
            await fixture.close();
        }
    });
});

describe('session token file', () => {
    let fixture;
    before(async () => (fixture = await startService()));
    after(() => fixture.close());

    test('holds the 43-character URL-safe token, readable only by the user', async () => {
        const file = path.join(fixture.stateDirectory, 'session-token');
        const text = await readFile(file, 'utf8');
        assert.match(text, /^[A-Za-z0-9_-]{43}\n$/);
        assert.equal(text.trim(), fixture.service.token);
        assert.equal((await stat(file)).mode & 0o777, 0o600);
        assert.equal((await stat(fixture.stateDirectory)).mode & 0o777, 0o700);
    });

    test('a restart replaces the token and leaves no temporary files behind', async () => {
        const second = createService({ stateDirectory: fixture.stateDirectory });
        await second.start(0);
        try {
            assert.notEqual(second.token, fixture.service.token);
            const text = await readFile(path.join(fixture.stateDirectory, 'session-token'), 'utf8');
            assert.equal(text.trim(), second.token);
            assert.deepEqual(await readdir(fixture.stateDirectory), ['session-token']);
        } finally {
            await second.stop();
        }
    });
});

describe('alerts', () => {
    let fixture;
    before(async () => (fixture = await startService()));
    after(() => fixture.close());

    const raise = async (fields) => {
        const response = await fixture.authorised('/api/test/alerts', { method: 'POST', body: JSON.stringify(fields) });
        assert.equal(response.status, 201);
        return (await response.json()).alerts;
    };
    const poll = async (observer) => {
        const response = await fixture.authorised(`/api/native/alerts?observer=${observer}`);
        assert.equal(response.status, 200);
        return response.json();
    };

    test('the alerts request needs the bearer token of this run', async () => {
        const token = fixture.service.token;
        const cases = [
            ['no header', undefined, 401],
            ['another token', `Bearer ${'A'.repeat(43)}`, 401],
            ['the token with one more character', `Bearer ${token}x`, 401],
            ['the token cut short', `Bearer ${token.slice(0, -1)}`, 401],
            ['another scheme', `Basic ${token}`, 401],
            ['the bare token', token, 401],
            ['the token', `Bearer ${token}`, 200],
            ['the scheme in lower case', `bearer ${token}`, 200],
        ];
        for (const [name, header, expected] of cases) {
            const headers = header === undefined ? {} : { Authorization: header };
            const response = await fixture.request('/api/native/alerts?observer=OBS-1', { headers });
            assert.equal(response.status, expected, name);
            if (expected === 401) {
                assert.equal(response.headers.get('www-authenticate'), 'Bearer', name);
            }
        }
    });

    test('the observer query item is required', async () => {
        for (const query of ['', '?observer=', '?observer=%20bad', `?observer=${'A'.repeat(200)}`]) {
            const response = await fixture.authorised(`/api/native/alerts${query}`);
            assert.equal(response.status, 400, query);
        }
    });

    test('each observer is handed each alert once, in raising order', async () => {
        const first = 'C0FFEE00-0000-4000-8000-000000000001';
        const second = 'C0FFEE00-0000-4000-8000-000000000002';
        await poll(first);
        await poll(second); // both have now seen everything raised before
        const raised = await raise({ alerts: [{ title: 'one' }, { title: 'two' }] });

        const answer = await poll(first);
        assert.deepEqual(answer.alerts.map((alert) => alert.title), ['one', 'two']);
        assert.equal(answer.webOrigin, fixture.base);
        assert.deepEqual((await poll(first)).alerts, []);

        assert.deepEqual((await poll(second)).alerts, raised);
        assert.deepEqual((await poll(second)).alerts, []);

        const [later] = await raise({ title: 'three' });
        assert.deepEqual((await poll(first)).alerts, [later]);
        assert.deepEqual((await poll(second)).alerts, [later]);
    });

    test('an alert raised by the page is one the shell would show', async () => {
        const observer = 'PAGE-ALERT-OBSERVER';
        await poll(observer);
        const response = await fixture.fromPage('/api/app/alerts', {
            method: 'POST',
            headers: json,
            body: JSON.stringify({ title: 'Build finished', body: 'All jobs done.' }),
        });
        assert.equal(response.status, 201);
        const { alerts, webOrigin } = await poll(observer);
        assert.equal(alerts.length, 1);
        const [alert] = alerts;
        assert.match(alert.id, /^alert-[0-9a-f-]{36}$/);
        assert.equal(alert.title, 'Build finished');
        assert.equal(alert.body, 'All jobs done.');
        // On the web origin, loopback http; the local path is the root page with a query.
        assert.equal(new URL(alert.webURL).origin, webOrigin);
        assert.match(alert.localPath, /^\/\?alert=alert-[0-9a-f-]{36}$/);
    });

    test('test alerts can leave fields out or replace them', async () => {
        const observer = 'MALFORMED-OBSERVER';
        await poll(observer);
        await raise({ alerts: [{ body: null, localPath: null }, { id: 'fixed', webURL: 'https://elsewhere.example/x' }] });
        const { alerts } = await poll(observer);
        assert.equal('body' in alerts[0], false);
        assert.equal('localPath' in alerts[0], false);
        assert.equal(alerts[1].id, 'fixed');
        assert.equal(alerts[1].webURL, 'https://elsewhere.example/x');
    });

    test('alerts link to the configured web origin', async () => {
        const other = await startService({ webOrigin: 'https://app.emro.example' });
        try {
            await other.authorised('/api/test/alerts', { method: 'POST', body: '{}' });
            const answer = await (await other.authorised('/api/native/alerts?observer=X')).json();
            assert.equal(answer.webOrigin, 'https://app.emro.example');
            assert.ok(answer.alerts[0].webURL.startsWith('https://app.emro.example/'));
        } finally {
            await other.close();
        }
    });
});

describe('badge count', () => {
    let fixture;
    before(async () => (fixture = await startService()));
    after(() => fixture.close());
    const count = async () => (await (await fixture.request('/api/native/badge')).json()).count;

    test('starts at zero and follows the page and the alerts it raises', async () => {
        assert.equal(await count(), 0);
        const put = await fixture.fromPage('/api/app/badge', { method: 'PUT', headers: json, body: '{"count":3}' });
        assert.equal(put.status, 200);
        assert.equal(await count(), 3);
        await fixture.fromPage('/api/app/alerts', { method: 'POST', headers: json, body: '{"title":"x"}' });
        assert.equal(await count(), 4);
    });

    test('the page may set only whole numbers from zero', async () => {
        for (const body of ['{"count":-1}', '{"count":2.5}', '{"count":"3"}', '{"count":true}', '{}', '[]']) {
            const response = await fixture.fromPage('/api/app/badge', { method: 'PUT', headers: json, body });
            assert.equal(response.status, 400, body);
        }
    });

    test('tests may set any value, to exercise the shell', async () => {
        for (const value of [2.5, '7', true, -2, 0]) {
            await fixture.authorised('/api/test/badge', { method: 'PUT', body: JSON.stringify({ count: value }) });
            assert.deepEqual(await count(), value);
        }
    });
});

describe('update check', () => {
    let fixture;
    before(async () => (fixture = await startService()));
    after(() => fixture.close());

    test('answers the status object the shell reads', async () => {
        const response = await fixture.fromPage('/api/update/check', { method: 'POST' });
        assert.equal(response.status, 200);
        const status = await response.json();
        assert.equal(status.currentVersion, '9.8.7');
        assert.equal(status.enabled, true);
        assert.equal(status.status, 'idle');
        assert.equal(status.checkError, '');
        assert.equal((await fixture.request('/api/update/check')).status, 405);
    });

    test('refuses a post from a foreign page, with the cookie or without', async () => {
        for (const [headers, status] of [
            [{ Origin: 'https://attacker.example' }, 401],
            [{ Origin: 'https://attacker.example', Cookie: `orvex-session=${fixture.service.token}` }, 403],
        ]) {
            const response = await fixture.request('/api/update/check', { method: 'POST', headers });
            assert.equal(response.status, status);
        }
    });

    test('tests can replace the answer, and restore it', async () => {
        const set = (updateAnswer) =>
            fixture.authorised('/api/test/config', { method: 'PUT', body: JSON.stringify({ updateAnswer }) });
        await set({ status: 500, body: { error: 'down' } });
        assert.equal((await fixture.fromPage('/api/update/check', { method: 'POST' })).status, 500);
        await set({ body: { enabled: true, status: 'failed' } });
        const replaced = await fixture.fromPage('/api/update/check', { method: 'POST' });
        assert.deepEqual(await replaced.json(), { enabled: true, status: 'failed' });
        await set(null);
        assert.equal((await (await fixture.fromPage('/api/update/check', { method: 'POST' })).json()).status, 'idle');
    });
});

describe('web interface', () => {
    let fixture;
    before(async () => (fixture = await startService()));
    after(() => fixture.close());

    const page = async (pathname = '/') => {
        const response = await fixture.request(pathname);
        return { response, html: await response.text() };
    };
    const scripts = (html) =>
        [...html.matchAll(/<script([^>]*)>([\s\S]*?)<\/script>/g)].map((match) => ({
            attributes: match[1],
            source: match[2],
        }));

    test('the root page is served with its configuration and a script nonce that matches the policy', async () => {
        const { response, html } = await page('/');
        assert.equal(response.status, 200);
        assert.match(response.headers.get('content-type'), /^text\/html/);
        const nonce = /'nonce-([^']+)'/.exec(response.headers.get('content-security-policy'))[1];
        const [configScript, mainScript] = scripts(html);
        assert.deepEqual(JSON.parse(configScript.source),
            { defineUpdateCheck: true, handleNavigate: true, probeSubframe: false, keepStateOnLeave: false });
        assert.ok(mainScript.attributes.includes(`nonce="${nonce}"`));
        assert.doesNotThrow(() => new vm.Script(mainScript.source), 'the page script compiles');
        for (const hook of ['orvex:navigate', 'orvex:open-settings', 'orvex:notifications-changed',
            'orvexSession', 'orvexWindowRegions', 'orvexUpdate', 'orvexCheckForUpdates', 'orvexNotifications']) {
            assert.ok(mainScript.source.includes(hook), hook);
        }
        assert.match(html, /<input id="files" type="file" multiple>/);
    });

    test('only the page may embed itself, and only its frame probe', async () => {
        const ancestors = (response) =>
            /frame-ancestors ([^;]+)/.exec(response.headers.get('content-security-policy'))[1];
        assert.equal(ancestors((await page('/')).response), "'none'");
        const { response, html } = await page('/probe-frame');
        assert.equal(response.status, 200);
        assert.equal(ancestors(response), "'self'");
        const nonce = /'nonce-([^']+)'/.exec(response.headers.get('content-security-policy'))[1];
        const [probe] = scripts(html);
        assert.ok(probe.attributes.includes(`nonce="${nonce}"`));
        assert.doesNotThrow(() => new vm.Script(probe.source), 'the probe script compiles');
    });

    test('message links load the same page; other paths are not found', async () => {
        assert.equal((await page('/messages/alert-123')).response.status, 200);
        assert.equal((await page('/?alert=alert-123')).response.status, 200);
        assert.equal((await page('/nothing-here')).response.status, 404);
    });

    test('tests can switch page behaviour through the configuration', async () => {
        const response = await fixture.authorised('/api/test/config', {
            method: 'PUT',
            body: JSON.stringify({
                defineUpdateCheck: false, handleNavigate: false, probeSubframe: true, keepStateOnLeave: true,
            }),
        });
        assert.equal(response.status, 200);
        const [configScript] = scripts((await page('/')).html);
        assert.deepEqual(JSON.parse(configScript.source),
            { defineUpdateCheck: false, handleNavigate: false, probeSubframe: true, keepStateOnLeave: true });
    });

    test("the shell's own requests can be slowed down and padded by a test, within bounds", async () => {
        const put = (settings) =>
            fixture.authorised('/api/test/config', { method: 'PUT', body: JSON.stringify(settings) });
        for (const refused of [{ nativeDelayMs: -1 }, { nativeDelayMs: 9_001 }, { nativePaddingBytes: 1.5 },
            { nativePaddingBytes: '10' }, { nativePaddingBytes: 64 * 1024 * 1024 + 1 }]) {
            assert.equal((await put(refused)).status, 400, JSON.stringify(refused));
        }
        assert.equal((await put({ nativeDelayMs: 300, nativePaddingBytes: 5 * 1024 * 1024 })).status, 200);
        try {
            const started = Date.now();
            const response = await fixture.request('/api/native/badge');
            const text = await response.text();
            assert.ok(Date.now() - started >= 250, 'the answer waited');
            assert.equal(text.length, JSON.stringify({ count: 0 }).length + 5 * 1024 * 1024);
            assert.deepEqual(JSON.parse(text), { count: 0 }, 'still valid JSON');
            const alerts = await fixture.authorised('/api/native/alerts?observer=padding');
            assert.ok((await alerts.text()).length > 5 * 1024 * 1024);
            assert.ok((await page('/')).html.length < 1024 * 1024, 'the page itself is not padded');
        } finally {
            assert.equal((await put({ nativeDelayMs: 0, nativePaddingBytes: 0 })).status, 200);
        }
        assert.equal(await (await fixture.request('/api/native/badge')).text(), JSON.stringify({ count: 0 }));
    });

    test('a benchmark can have every alerts answer repeat the same alerts, and count the answers', async () => {
        const put = async (settings) => fixture.authorised('/api/test/config', { method: 'PUT', body: JSON.stringify(settings) });
        const take = async () => (await fixture.authorised('/api/native/alerts?observer=bench')).json();
        assert.equal((await put({ nativeAlertsRepeat: 10_001 })).status, 400);
        await take();
        const answered = (await (await put({ nativeAlertsRepeat: 3 })).json()).nativeAlertsAnswered;
        try {
            const first = await take();
            const second = await take();
            assert.equal(first.alerts.length, 3);
            assert.deepEqual(second.alerts, first.alerts, 'the same alerts every time');
            assert.match(first.alerts[0].webURL, /\/messages\/alert-repeated-1$/);
            assert.equal((await (await put({})).json()).nativeAlertsAnswered, answered + 2);
        } finally {
            await put({ nativeAlertsRepeat: 0 });
        }
        assert.deepEqual((await take()).alerts, []);
    });

    test('a slowed request whose client gave up takes no alerts away', async () => {
        const put = (settings) =>
            fixture.authorised('/api/test/config', { method: 'PUT', body: JSON.stringify(settings) });
        const raise = (title) => fixture.authorised('/api/test/alerts', { method: 'POST', body: JSON.stringify({ title }) });
        const take = (init = {}) => fixture.authorised('/api/native/alerts?observer=impatient', init);
        await take(); // the observer has seen everything before this test
        await put({ nativeDelayMs: 1000 });
        try {
            await raise('Waiting for a patient client');
            await assert.rejects(take({ signal: AbortSignal.timeout(100) }));
        } finally {
            await put({ nativeDelayMs: 0 });
        }
        // Past the abandoned request's delay (later on a busy machine only lets the next
        // request come first, which passes too).
        await new Promise((resolve) => setTimeout(resolve, 1500));
        const titles = (await (await take()).json()).alerts.map((alert) => alert.title);
        assert.deepEqual(titles, ['Waiting for a patient client']);
    });

    test('healthz can be held at not ready by a test', async () => {
        const put = (healthReady) =>
            fixture.authorised('/api/test/config', { method: 'PUT', body: JSON.stringify({ healthReady }) });
        await put(false);
        assert.equal((await (await fixture.request('/healthz')).json()).ready, false);
        await put(true);
        assert.equal((await (await fixture.request('/healthz')).json()).ready, true);
    });
});

describe('page events and the control interface', () => {
    let fixture;
    before(async () => (fixture = await startService()));
    after(() => fixture.close());
    const post = (body, headers = { ...json, Origin: fixture.base, Cookie: `orvex-session=${fixture.service.token}` }) =>
        fixture.request('/api/page-events', { method: 'POST', headers, body: JSON.stringify(body) });

    test('what the page reports is read back in order, after a given event', async () => {
        assert.equal((await post({ type: 'loaded', detail: { orvexNative: 'true' } })).status, 201);
        assert.equal((await post({ type: 'navigate', detail: { handled: true } })).status, 201);
        const all = await (await fixture.authorised('/api/test/page-events')).json();
        assert.deepEqual(all.events.map((event) => [event.type, event.detail]), [
            ['loaded', { orvexNative: 'true' }],
            ['navigate', { handled: true }],
        ]);
        const later = await (await fixture.authorised(`/api/test/page-events?after=${all.events[0].sequence}`)).json();
        assert.deepEqual(later.events.map((event) => event.type), ['navigate']);
        await fixture.authorised('/api/test/page-events', { method: 'DELETE' });
        assert.deepEqual((await (await fixture.authorised('/api/test/page-events')).json()).events, []);
    });

    test('the service records each page it serves and each update request it answers', async () => {
        await fixture.authorised('/api/test/page-events', { method: 'DELETE' });
        await fixture.request('/?alert=alert-1');
        await fixture.request('/probe-frame');
        await fixture.authorised('/api/app/state');
        await fixture.authorised('/api/update/check', { method: 'POST' });
        await fixture.authorised('/api/test/config', {
            method: 'PUT', body: JSON.stringify({ updateAnswer: { status: 500, body: {} } }),
        });
        await fixture.authorised('/api/update/check', { method: 'POST' });
        await fixture.authorised('/api/test/config', { method: 'PUT', body: JSON.stringify({ updateAnswer: null }) });
        const { events } = await (await fixture.authorised('/api/test/page-events')).json();
        assert.deepEqual(events.map((event) => [event.type, event.detail]), [
            ['served', { path: '/?alert=alert-1' }],
            ['served', { path: '/probe-frame' }],
            ['update-request', { answered: 200 }],
            ['update-request', { answered: 500 }],
        ]);
        await fixture.authorised('/api/test/page-events', { method: 'DELETE' });
    });

    test('page requests must carry the token and be JSON', async () => {
        const port = fixture.service.port;
        const cookie = `orvex-session=${fixture.service.token}`;
        const cases = [
            ['form post', { 'Content-Type': 'text/plain', Origin: `http://127.0.0.1:${port}`, Cookie: cookie }, 415],
            ['own origin, no cookie', { ...json, Origin: `http://127.0.0.1:${port}` }, 401],
            ['own origin and cookie', { ...json, Origin: `http://127.0.0.1:${port}`, Cookie: cookie }, 201],
            ['no origin, with the token', { ...json, Authorization: `Bearer ${fixture.service.token}` }, 201],
        ];
        for (const [name, headers, expected] of cases) {
            assert.equal((await post({ type: 'loaded' }, headers)).status, expected, name);
        }
        assert.equal((await post({ type: 'Bad Type!' })).status, 400);
    });

    test('every control request needs the bearer token', async () => {
        const routes = [
            ['POST', '/api/test/alerts'],
            ['PUT', '/api/test/badge'],
            ['PUT', '/api/test/config'],
            ['GET', '/api/test/page-events'],
            ['DELETE', '/api/test/page-events'],
        ];
        for (const [method, pathname] of routes) {
            const body = method === 'GET' || method === 'DELETE' ? undefined : '{"count":1}';
            const bare = await fixture.request(pathname, { method, body });
            assert.equal(bare.status, 401, `${method} ${pathname}`);
            const wrong = await fixture.request(pathname, {
                method,
                body,
                headers: { Authorization: `Bearer ${'x'.repeat(43)}` },
            });
            assert.equal(wrong.status, 401, `${method} ${pathname} with a wrong token`);
        }
        assert.equal((await (await fixture.request('/api/native/badge')).json()).count, 0);
    });

    test('whatever reads or raises alerts or changes state is answered only for the token', async () => {
        const port = fixture.service.port;
        const token = fixture.service.token;
        const routes = [
            ['GET', '/api/native/alerts?observer=A', 200],
            ['GET', '/api/app/state', 200],
            ['POST', '/api/app/state', 200],
            ['POST', '/api/app/alerts', 201],
            ['PUT', '/api/app/badge', 200],
            ['PUT', '/api/app/session', 200],
            ['POST', '/api/page-events', 201],
            ['POST', '/api/update/check', 200],
        ];
        const bodies = {
            '/api/app/alerts': { title: 'x' },
            '/api/app/badge': { count: 1 },
            '/api/app/session': { signedIn: false },
            '/api/page-events': { type: 'loaded' },
        };
        const own = `http://127.0.0.1:${port}`;
        const senders = [
            // An Origin header alone proves nothing: any local program can send one.
            ['no Origin and no token', {}, 401],
            ['the page\'s Origin alone', { Origin: own }, 401],
            ['the page\'s Origin by name alone', { Origin: `http://localhost:${port}` }, 401],
            ['a foreign page', { Origin: 'https://attacker.example' }, 401],
            ['the wrong token', { Authorization: `Bearer ${'x'.repeat(43)}` }, 401],
            ['the wrong cookie', { Origin: own, Cookie: `orvex-session=${'x'.repeat(43)}` }, 401],
            ['the token under another cookie name', { Cookie: `session=${token}` }, 401],
            ['the cookie from a foreign page', { Origin: 'https://attacker.example', Cookie: `orvex-session=${token}` }, 403],
            ['the cookie from another loopback port', { Origin: `http://127.0.0.1:${port + 1}`, Cookie: `orvex-session=${token}` }, 403],
            ['the cookie from an opaque origin', { Origin: 'null', Cookie: `orvex-session=${token}` }, 403],
            ['the page', { Origin: own, Cookie: `a=b; orvex-session=${token}` }, null],
            ['the page\'s GET, which has no Origin', { Cookie: `orvex-session=${token}` }, null],
            ['the token', { Authorization: `Bearer ${token}` }, null],
        ];
        for (const [method, pathname, answered] of routes) {
            for (const [who, headers, refused] of senders) {
                const body = method === 'GET' ? undefined : JSON.stringify(bodies[pathname] ?? {});
                const response = await fixture.request(pathname, { method, body, headers: { ...json, ...headers } });
                assert.equal(response.status, refused ?? answered, `${method} ${pathname} from ${who}`);
                if (refused) {
                    assert.equal(JSON.stringify(await response.json()).includes('alert-'), false);
                }
            }
        }
    });

    test('the state shows the recent alerts to the page', async () => {
        await fixture.fromPage('/api/app/alerts', { method: 'POST', headers: json, body: '{"title":"recent"}' });
        const state = await (await fixture.fromPage('/api/app/state', { method: 'POST', headers: json, body: '{}' })).json();
        assert.ok(state.alerts.some((alert) => alert.title === 'recent'));
    });

    test('oversized bodies are refused', async () => {
        const response = await post({ type: 'loaded', detail: 'x'.repeat(70 * 1024) });
        assert.equal(response.status, 413);
    });
});
