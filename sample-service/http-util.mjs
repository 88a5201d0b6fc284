// Small helpers for answering HTTP requests and for the checks every request passes.
export const MAX_BODY_BYTES = 64 * 1024;

export class HttpError extends Error {
    constructor(status, message) {
        super(message);
        this.status = status;
    }
}

export function sendJson(response, status, value, headers = {}) {
    const body = JSON.stringify(value);
    response.writeHead(status, {
        'Content-Type': 'application/json; charset=utf-8',
        'Content-Length': Buffer.byteLength(body),
        'Cache-Control': 'no-store',
        ...headers,
    });
    response.end(body);
}

export function sendError(response, status, message, headers = {}) {
    sendJson(response, status, { error: message }, headers);
}

// Reads a JSON request body of at most MAX_BODY_BYTES. An empty body reads as {}.
export async function readJsonBody(request) {
    const declared = Number(request.headers['content-length'] ?? 0);
    if (declared > MAX_BODY_BYTES) {
        throw new HttpError(413, 'request body too large');
    }
    const chunks = [];
    let size = 0;
    for await (const chunk of request) {
        size += chunk.length;
        if (size > MAX_BODY_BYTES) {
            throw new HttpError(413, 'request body too large');
        }
        chunks.push(chunk);
    }
    const text = Buffer.concat(chunks).toString('utf8');
    if (text.trim() === '') {
        return {};
    }
    try {
        return JSON.parse(text);
    } catch {
        throw new HttpError(400, 'request body is not JSON');
    }
}

export function isPlainObject(value) {
    return typeof value === 'object' && value !== null && !Array.isArray(value);
}

// The host names under which this loopback service may be addressed. Requests naming any
// other host are refused, which defeats DNS rebinding: a foreign web page whose name
// resolves to 127.0.0.1 still sends its own host name.
export function loopbackAuthorities(port) {
    return new Set([`127.0.0.1:${port}`, `localhost:${port}`, `[::1]:${port}`]);
}

export function loopbackOrigins(port) {
    return new Set([...loopbackAuthorities(port)].map((authority) => `http://${authority}`));
}

// Whether a request's Origin is this service's own. Browsers send the header with every
// cross-origin request and with every same-origin request that is not a GET or HEAD; any other
// program can send whatever it likes, so it never proves who asks. "null" (an opaque origin)
// is not this origin.
export function sameOrigin(request, port) {
    const origin = request.headers.origin;
    return origin !== undefined && loopbackOrigins(port).has(origin);
}

// Requiring a JSON content type forces a cross-origin page into a CORS preflight, which this
// service never grants, so a foreign page cannot even deliver such a request.
export function isJsonRequest(request) {
    const type = request.headers['content-type'] ?? '';
    return /^application\/json\s*(;|$)/i.test(type);
}
