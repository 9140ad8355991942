// A small fake of the DOM's events for the page scripts run in node vm
// contexts.

// The DOM's events as far as the scripts use them: an event can be
// initialised again (which clears its cancellation) unless it is being
// dispatched, and dispatching one that is already under way is an error.
export class FakeEvent {
    static NONE = 0;
    static AT_TARGET = 2;
    #phase = 0;
    constructor(type, init = {}) {
        this.type = type;
        this.cancelable = Boolean(init.cancelable);
        this.defaultPrevented = false;
    }
    get eventPhase() {
        return this.#phase;
    }
    preventDefault() {
        if (this.cancelable) {
            this.defaultPrevented = true;
        }
    }
    initEvent(type, bubbles, cancelable) {
        if (this.#phase !== FakeEvent.NONE) {
            return;
        }
        this.type = type;
        this.cancelable = Boolean(cancelable);
        this.defaultPrevented = false;
    }
    static dispatch_with_phase(event, run) {
        if (event.#phase !== FakeEvent.NONE) {
            throw new Error('InvalidStateError: the event is already being dispatched');
        }
        event.#phase = FakeEvent.AT_TARGET;
        try {
            run();
        } finally {
            event.#phase = FakeEvent.NONE;
        }
    }
}

export class FakeCustomEvent extends FakeEvent {
    constructor(type, init = {}) {
        super(type, init);
        this.detail = init.detail === undefined ? null : init.detail;
    }
    initCustomEvent(type, bubbles, cancelable, detail) {
        if (this.eventPhase !== FakeEvent.NONE) {
            return;
        }
        this.initEvent(type, bubbles, cancelable);
        this.detail = detail;
    }
}
