// What the page reported about itself (loaded inside the shell, events received, replies of
// the notification bridge), kept in a bounded list so that tests can read it back.
const MAX_EVENTS = 1000;

export class EventLog {
    #events = [];
    #nextSequence = 1;
    #now;

    constructor({ now = () => Date.now() } = {}) {
        this.#now = now;
    }

    append(type, detail) {
        const event = {
            sequence: this.#nextSequence++,
            time: new Date(this.#now()).toISOString(),
            type,
            detail: detail ?? null,
        };
        this.#events.push(event);
        if (this.#events.length > MAX_EVENTS) {
            this.#events.shift();
        }
        return event;
    }

    after(sequence) {
        return this.#events.filter((event) => event.sequence > sequence);
    }

    clear() {
        this.#events = [];
    }
}
