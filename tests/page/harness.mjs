// Runs the page scripts the way the host's web view does: a fresh script
// context per case, the host's bootstrap script (page/host/bootstrap.js, with
// its configuration and the shim filled in as the editor fills them in,
// BootstrapScript::compose), a fake of the framework's bridge that takes
// posts and page events the way the web view and the editor do, and a
// hand-driven clock for performance.now and setTimeout.

import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { webcrypto } from "node:crypto";
import vm from "node:vm";

const root = fileURLToPath(new URL("../../", import.meta.url));

export const shimText = readFileSync(root + "page/host/webmidi-shim.js", "utf8");
export const bootstrapText = readFileSync(root + "page/host/bootstrap.js", "utf8");
export const gamePath = root + "page/game/game.js";

// The editor's origin, secret and post prefix for the pages loadPage makes.
export const GAME_ORIGIN = "https://game.example";
export const EVENT_KEY = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";
export const POST_PREFIX = "lw00112233445566778899aabbccddeeff:";

// The event that registers a document's key with the editor's secret.
export const REGISTRATION_EVENT = "lwDocumentKey";

// A copy made through JSON is what the native side would receive, and it
// lives in this realm, so assert.deepStrictEqual can compare it.
export const viaJson = (value) => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)));

// JSON with every character beyond ASCII as a \u escape, as the editor writes
// the script's configuration.
export const asciiJson = (value) => JSON.stringify(value).replace(/[\u0080-\uffff]/g,
    (c) => "\\u" + c.charCodeAt(0).toString(16).padStart(4, "0"));

function fillOnce(text, placeholder, by) {
    const at = text.indexOf(placeholder);
    if (at < 0 || text.indexOf(placeholder, at + 1) >= 0)
        throw new Error(`the script does not hold ${placeholder} exactly once`);
    return [text.slice(0, at), text.slice(at + placeholder.length)];
}

// The editor's script: page/host/bootstrap.js with the configuration and the
// shim put in place of its placeholders (both found before either is filled).
//   {outputs: [names], inputs: [names], instance: {id, state} or null,
//    secret, postPrefix, gameOrigin, shim}
export function composeBootstrap({ outputs = [], inputs = [], instance = null, secret = EVENT_KEY,
                                   postPrefix = POST_PREFIX, gameOrigin = GAME_ORIGIN, shim = shimText } = {}) {
    const [head, rest] = fillOnce(bootstrapText, "__LUTEWYRM_CONFIG__");
    const [middle, tail] = fillOnce(rest, "__LUTEWYRM_SHIM__");
    const entries = (names) => names.map((name, id) => ({ id, name }));
    const config = { gameOrigin, outputs: entries(outputs), inputs: entries(inputs), instance, secret, postPrefix };
    return head + asciiJson(config) + middle + shim + tail;
}

// A web view's session storage: what one document of the view keeps there,
// the next one finds (a reload, a way back); a new view starts empty.
export class ViewStorage {
    constructor() {
        this.items = new Map();
    }

    getItem(key) {
        return this.items.has(String(key)) ? this.items.get(String(key)) : null;
    }

    setItem(key, value) {
        this.items.set(String(key), String(value));
    }
}

export class FakeClock {
    constructor(start = 1000) {
        this.time = start;
        this.timers = [];
        this.nextId = 1;
    }

    now() {
        return this.time;
    }

    setTimeout(fn, ms) {
        const id = this.nextId++;
        this.timers.push({ id, fn, ms, due: this.time + Number(ms || 0) });
        return id;
    }

    clearTimeout(id) {
        this.timers = this.timers.filter((t) => t.id !== id);
    }

    // Runs every timer that falls due within ms, earliest first.
    advance(ms) {
        const end = this.time + ms;
        for (;;) {
            const due = this.timers.filter((t) => t.due <= end).sort((a, b) => a.due - b.due || a.id - b.id);
            if (due.length === 0)
                break;
            const t = due[0];
            this.timers = this.timers.filter((x) => x !== t);
            this.time = Math.max(this.time, t.due);
            t.fn();
        }
        this.time = end;
    }
}

// The framework's bridge as a page finds it (window.__JUCE__), and the host
// behind it.
// With a gate ({secret, prefix}: the editor's), what the web view does with
// posts: one without the prefix is dropped unread (counted in droppedUnread);
// the document registers a key of its own with the secret ("lwDocumentKey",
// once), and only events that carry the document's key reach `emitted`,
// unwrapped, as only they reach the editor's handlers (PageEventKey); the
// host's events (fire) reach only the registered document's own delivery
// function. Without a gate (a page of the shim alone), every post reaches
// `emitted` and fire calls the listeners directly.
// `posted` keeps every post that had the prefix as the page posted it (the
// events of a batch each on their own). The page's pending microtasks (where
// the host's script flushes its batch of events, as the task ends) run
// before anything here is read.
export class FakeBridge {
    constructor(gate = null) {
        this.gate = gate;
        this._posted = []; // {name, payload (JSON copy)}
        this._emitted = []; // {name, payload (JSON copy), raw}
        this.flushPage = () => {};
        this.listeners = []; // {name, fn} in the order added
        this.droppedUnread = 0;
        this.batches = 0;
        this.documentKey = null;
        this.context = null;
        const self = this;
        this.backend = {
            // The framework's own: every event is a post of its JSON.
            emitEvent(name, payload) {
                self.juce.postMessage(JSON.stringify({ eventId: name, payload }));
            },
            addEventListener(name, fn) {
                self.listeners.push({ name, fn });
                return [name, self.listeners.length];
            },
            listeners: {
                emitEvent(name, payload) {
                    for (const l of self.listeners.filter((x) => x.name === name))
                        l.fn(payload);
                },
            },
        };
        this.juce = { postMessage: (text) => self.receive(String(text)), backend: this.backend };
        // What the page finds before any script wraps it.
        this.ownEmitEvent = this.backend.emitEvent;
    }

    get posted() {
        this.flushPage();
        return this._posted;
    }

    get emitted() {
        this.flushPage();
        return this._emitted;
    }

    receive(text) {
        const gate = this.gate;
        if (gate !== null && !text.startsWith(gate.prefix)) {
            ++this.droppedUnread;
            return;
        }
        const message = JSON.parse(gate === null ? text : text.slice(gate.prefix.length));
        // A batch, with the document's key: each of its events as a post of its own.
        if (gate !== null && message.eventId === "lwBatch") {
            ++this.batches;
            if (this.documentKey !== null && carriesKey(message.payload, this.documentKey) && Array.isArray(message.payload.payload))
                message.payload.payload.forEach((event) => this.take(event));
            return;
        }
        this.take(message);
    }

    take({ eventId: name, payload }) {
        const gate = this.gate;
        this._posted.push({ name, payload: viaJson(payload) });
        if (gate === null)
            this._emitted.push({ name, payload: viaJson(payload), raw: payload });
        else if (name === REGISTRATION_EVENT)
            this.register(payload, gate.secret);
        else if (this.documentKey !== null && carriesKey(payload, this.documentKey))
            this._emitted.push({ name, payload: viaJson(payload.payload), raw: payload.payload });
    }

    register(payload, secret) {
        if (this.documentKey === null && carriesKey(payload, secret) && /^[0-9a-f]{32}$/.test(payload.payload)
            && payload.payload !== secret)
            this.documentKey = payload.payload;
    }

    // Native-to-page delivery: the payload crosses as JSON, like the real
    // one, and only to the registered document.
    fire(name, payload) {
        if (this.gate === null) {
            this.backend.listeners.emitEvent(name, viaJson(payload));
            return;
        }
        if (this.documentKey === null || this.context === null)
            return;
        const deliver = this.context["__lutewyrm_" + this.documentKey];
        if (typeof deliver === "function")
            deliver(viaJson([[name, payload]]));
    }

    events(name) {
        return this.emitted.filter((e) => e.name === name).map((e) => e.payload);
    }

    clear() {
        this.flushPage();
        this._emitted.length = 0;
        this._posted.length = 0;
    }
}

function carriesKey(wrapped, key) {
    return wrapped !== null && typeof wrapped === "object" && !Array.isArray(wrapped) && wrapped.lwKey === key;
}

export function entries(...names) {
    return names.map((name, id) => ({ id, name }));
}

// The host declares both lists, each numbering its ports by position. The
// shim's own defences (a list left undeclared, ids out of step with the
// positions, no bridge at all) need pages the host never makes: those pages
// run the shim alone, after declarations made by hand, on an ungated bridge.
function hostWrites(list) {
    return list !== null && list.every((entry, i) => entry.id === i && typeof entry.name === "string");
}

function declarations(outputs, inputs) {
    const declare = (name, list) => (list === null ? "" : `var ${name} = ${JSON.stringify(list)};\n`);
    return declare("_juceMidiPorts", outputs) + declare("_juceMidiInputPorts", inputs);
}

// Runs a composed script in a fresh page and returns the page.
// options:
//   origin      location.origin of the page (the game's by default)
//   selfOrigin  the document's own origin, self.origin (as origin by default;
//               "null" for a document its server sandboxes)
//   frame       true for a frame inside the page rather than its top document
//   gate        the editor's {secret, prefix} the bridge holds posts to, or
//               null for none
//   bridge      false to start without window.__JUCE__
//   navigator   the navigator object to use
//   sessionStorage  the view's session storage (a ViewStorage), shared by the
//               documents of one view; none by default
export function openPage(script, options = {}) {
    const {
        origin = GAME_ORIGIN,
        selfOrigin = origin,
        frame = false,
        gate = null,
        bridge: withBridge = true,
        navigator = {},
        sessionStorage = undefined,
    } = options;

    const clock = new FakeClock();
    const bridge = new FakeBridge(gate);
    // The page's microtasks, run when the harness says the task has ended.
    const microtasks = [];
    bridge.flushPage = () => {
        while (microtasks.length > 0)
            microtasks.shift()();
    };
    const sandbox = {
        queueMicrotask: (fn) => microtasks.push(fn),
        crypto: webcrypto,
        navigator,
        location: { origin },
        origin: selfOrigin,
        performance: { now: () => clock.now() },
        setTimeout: (fn, ms) => clock.setTimeout(fn, ms),
        clearTimeout: (id) => clock.clearTimeout(id),
    };
    if (sessionStorage !== undefined)
        sandbox.sessionStorage = sessionStorage;
    const context = vm.createContext(sandbox);
    vm.runInContext("var window = globalThis, self = globalThis;", context);
    // A frame's top is the document that holds it.
    vm.runInContext(frame ? "var top = { location: location };" : "var top = globalThis;", context);
    if (withBridge)
        context.__JUCE__ = bridge.juce;
    bridge.context = context;

    vm.runInContext(script, context, { filename: "bootstrap.js" });

    return {
        context,
        bridge,
        clock,
        navigator,
        run: (code) => vm.runInContext(code, context),
    };
}

// The gate of the editor the pages loadPage makes.
export const GATE = { secret: EVENT_KEY, prefix: POST_PREFIX };

// Loads a page with the editor's bootstrap script.
// options:
//   outputs, inputs   port entries, or null for an undeclared list
//   instance          {id, stateText} for the plug-in's instance
//   bootstrap         false for the shim alone, after hand-made declarations
//                     (as for any list the host would not write)
//   bridge            false to start without window.__JUCE__ (shim alone)
//   shim              false to take the shim out of the script
//   game              true to run page/game/game.js after the bootstrap
//   navigator         the navigator object to use
//   origin, selfOrigin, frame   where the page is (see openPage)
export function loadPage(options = {}) {
    const {
        outputs = [],
        inputs = [],
        instance = null,
        bootstrap = true,
        shim = true,
        game = false,
        ...where
    } = options;

    const byHost = bootstrap && where.bridge !== false && hostWrites(outputs) && hostWrites(inputs);
    const script = byHost
        ? composeBootstrap({
            outputs: outputs.map((entry) => entry.name),
            inputs: inputs.map((entry) => entry.name),
            instance: instance && { id: instance.id, state: instance.stateText },
            shim: shim ? shimText : "",
        })
        : declarations(outputs, inputs) + (shim ? shimText : "");

    const page = openPage(script, { gate: byHost ? GATE : null, ...where });
    if (game)
        vm.runInContext(readFileSync(gamePath, "utf8"), page.context, { filename: "game.js" });
    return page;
}

// Lets already-resolved promise callbacks run.
export async function settle() {
    for (let i = 0; i < 5; i++)
        await Promise.resolve();
}

// Resolves the promise of navigator.requestMIDIAccess and returns the access.
export async function access(page, ...args) {
    return await page.navigator.requestMIDIAccess(...args);
}

// Answers the shim's clock round as a host whose clock reads the page's
// time plus offset: each trip is [ms from question to the host's reading,
// ms from that reading to the answer reaching the page].
export function answerClockRound(page, offset, trips) {
    for (const [there, back] of trips) {
        const asked = page.bridge.events("lwClockPing").at(-1);
        page.clock.advance(there);
        const hostTime = page.clock.now() + offset;
        page.clock.advance(back);
        page.bridge.fire("lwClockPong", { id: asked.id, time: hostTime });
    }
}

// A page whose shim knows the host's clock: offset, measured by one quick
// round of trips of a quarter millisecond each way (so known to 0.25 ms).
export async function pageWithClock(options, offset = 5000.5) {
    const page = loadPage(options);
    const a = await access(page);
    page.clock.advance(0);
    answerClockRound(page, offset, Array(8).fill([0.25, 0.25]));
    page.bridge.clear();
    return { page, a };
}
