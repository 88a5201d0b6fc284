import assert from 'node:assert/strict';
import { test } from 'node:test';
import { AlertStore } from '../alert-store.mjs';

function clockedStore() {
    const clock = { now: 0 };
    const store = new AlertStore({ now: () => clock.now, retentionMs: 1000, observerIdleMs: 5000 });
    return { clock, store };
}

test('an observer that first polls later gets only the alerts still kept', () => {
    const { clock, store } = clockedStore();
    store.add({ id: 'old' });
    clock.now = 600;
    store.add({ id: 'fresh' });
    clock.now = 1000; // 'old' is exactly one retention period old
    assert.deepEqual(store.takeFor('late').map((alert) => alert.id), ['fresh']);
    assert.deepEqual(store.takeFor('late'), []);
});

test('a forgotten observer is not handed alerts it has already seen', () => {
    const { clock, store } = clockedStore();
    store.add({ id: 'a' });
    assert.equal(store.takeFor('idle').length, 1);
    clock.now = 6000; // the observer is forgotten, but the alert expired long before
    assert.deepEqual(store.takeFor('idle'), []);
});

test('observers must outlive the alerts', () => {
    assert.throws(() => new AlertStore({ retentionMs: 1000, observerIdleMs: 1000 }), RangeError);
});
