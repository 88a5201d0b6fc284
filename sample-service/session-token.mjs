// The bearer token that guards the alerts of this run. It is made fresh at every start and
// written where only the same user can read it; whoever can read the file may poll alerts.
import { createHash, randomBytes, timingSafeEqual } from 'node:crypto';
import { mkdir, open, rename, unlink } from 'node:fs/promises';
import path from 'node:path';

export const TOKEN_FILE_NAME = 'session-token';
// The cookie in which the shell hands the token to its own web view, so that the page's
// requests carry it. The shell sets it HttpOnly and SameSite=Strict for the loopback host.
export const SESSION_COOKIE_NAME = 'orvex-session';

// 32 random bytes in URL-safe Base64 without padding: always 43 characters of [A-Za-z0-9_-].
export function generateToken() {
    return randomBytes(32).toString('base64url');
}

// Creates the state directory (0700 for a new one; an existing directory keeps its mode, it
// may hold data of an earlier installation) and writes the token file atomically with mode
// 0600: a reader sees either the previous token or the new one, never a partial file.
export async function writeTokenFile(stateDirectory, token) {
    await mkdir(stateDirectory, { recursive: true, mode: 0o700 });
    const finalPath = path.join(stateDirectory, TOKEN_FILE_NAME);
    const temporaryPath = path.join(
        stateDirectory,
        `.${TOKEN_FILE_NAME}.${process.pid}.${randomBytes(4).toString('hex')}`,
    );
    const handle = await open(temporaryPath, 'wx', 0o600);
    try {
        await handle.chmod(0o600); // the open mode is filtered by the umask; make it exact
        await handle.writeFile(`${token}\n`, 'utf8');
        await handle.sync();
    } catch (error) {
        await handle.close();
        await unlink(temporaryPath).catch(() => {});
        throw error;
    }
    await handle.close();
    try {
        await rename(temporaryPath, finalPath);
    } catch (error) {
        await unlink(temporaryPath).catch(() => {});
        throw error;
    }
    await syncDirectory(stateDirectory);
    return finalPath;
}

async function syncDirectory(directory) {
    let handle;
    try {
        handle = await open(directory, 'r');
        await handle.sync();
    } catch {
        // Not every file system lets a directory be synced; the rename is still atomic.
    } finally {
        await handle?.close();
    }
}

const digest = (text) => createHash('sha256').update(text, 'utf8').digest();

// Compares in constant time, whatever the lengths: both sides are hashed to equal-length
// digests first, so neither the content nor the length of the token leaks through timing.
export function tokenMatches(expected, presented) {
    if (typeof expected !== 'string' || typeof presented !== 'string' || expected === '') {
        return false;
    }
    return timingSafeEqual(digest(expected), digest(presented));
}

// The credentials of an "Authorization: Bearer <token>" header, or null. The scheme name is
// case-insensitive; exactly one space-separated token must follow it.
export function bearerCredentials(headerValue) {
    if (typeof headerValue !== 'string') {
        return null;
    }
    const match = /^Bearer +([^\s]+) *$/i.exec(headerValue);
    return match ? match[1] : null;
}

// Every value of the cookie `name` in a Cookie header (a header may name one cookie twice).
export function cookieValues(headerValue, name) {
    if (typeof headerValue !== 'string') {
        return [];
    }
    const values = [];
    for (const pair of headerValue.split(';')) {
        const separator = pair.indexOf('=');
        if (separator > 0 && pair.slice(0, separator).trim() === name) {
            values.push(pair.slice(separator + 1).trim());
        }
    }
    return values;
}
