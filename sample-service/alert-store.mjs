// Alerts waiting to be shown by the desktop shell. Every poller identifies itself with an
// observer id (a new one per launch of the shell); each observer receives each alert once.
// Alerts expire after a retention period so that a shell started later does not replay an
// old backlog, and observers that stopped polling are forgotten after a longer idle period
// (longer than the retention, so a forgotten observer has no unexpired alert it has seen).
export const DEFAULT_RETENTION_MS = 15 * 60 * 1000;
export const DEFAULT_OBSERVER_IDLE_MS = 60 * 60 * 1000;
const MAX_ALERTS = 500;
const MAX_OBSERVERS = 1000;

export class AlertStore {
    #alerts = []; // { sequence, raisedAt, alert } in raising order
    #observers = new Map(); // observer id -> { delivered: last sequence handed out, seenAt }
    #nextSequence = 1;
    #now;
    #retentionMs;
    #observerIdleMs;

    constructor({
        now = () => Date.now(),
        retentionMs = DEFAULT_RETENTION_MS,
        observerIdleMs = DEFAULT_OBSERVER_IDLE_MS,
    } = {}) {
        if (observerIdleMs <= retentionMs) {
            throw new RangeError('observers must be remembered longer than alerts are kept');
        }
        this.#now = now;
        this.#retentionMs = retentionMs;
        this.#observerIdleMs = observerIdleMs;
    }

    add(alert) {
        this.#expire();
        this.#alerts.push({ sequence: this.#nextSequence++, raisedAt: this.#now(), alert });
        if (this.#alerts.length > MAX_ALERTS) {
            this.#alerts.splice(0, this.#alerts.length - MAX_ALERTS);
        }
        return alert;
    }

    // The alerts this observer has not been handed yet, oldest first; they count as handed
    // from now on.
    takeFor(observer) {
        this.#expire();
        const entry = this.#observers.get(observer) ?? { delivered: 0 };
        const fresh = this.#alerts.filter((item) => item.sequence > entry.delivered);
        this.#observers.delete(observer); // re-insert: Map order is the least recently seen
        this.#observers.set(observer, {
            delivered: this.#nextSequence - 1,
            seenAt: this.#now(),
        });
        if (this.#observers.size > MAX_OBSERVERS) {
            this.#observers.delete(this.#observers.keys().next().value);
        }
        return fresh.map((item) => item.alert);
    }

    recent(limit) {
        this.#expire();
        return this.#alerts.slice(-limit).map((item) => ({ ...item.alert, raisedAt: item.raisedAt }));
    }

    find(id) {
        this.#expire();
        return this.#alerts.find((item) => item.alert.id === id)?.alert ?? null;
    }

    #expire() {
        const now = this.#now();
        const firstKept = this.#alerts.findIndex((item) => now - item.raisedAt < this.#retentionMs);
        this.#alerts.splice(0, firstKept === -1 ? this.#alerts.length : firstKept);
        for (const [observer, entry] of this.#observers) {
            if (now - entry.seenAt >= this.#observerIdleMs) {
                this.#observers.delete(observer);
            }
        }
    }
}
