// The host's script, run in every top-level document the web view loads,
// before the page's own scripts.
//
// Only the game's own top-level document gets anything of it: the port
// lists, the Web MIDI shim (page/host/webmidi-shim.js, which the host puts
// in place of the placeholder at the end), in a plug-in the instance id and saved
// settings, and the key that ties the document's events to it. Everywhere
// else (another origin, a document the game's server isolates, whose origin
// is "null") it only takes the framework's bridge object away again.
//
// The host puts its configuration in place of the other placeholder, as a
// JSON object:
//   gameOrigin    the game's origin, as location.origin writes it
//   outputs       the output ports, in the host's order: [{id, name}]
//   inputs        the input ports, likewise
//   instance      in a plug-in {id, state}: the instance id and the settings
//                 text the page reported last; null in the application
//   secret        the editor's secret, with which the document registers its
//                 own key ("" when the system gave no random bytes: then the
//                 host takes no event at all)
//   postPrefix    what every post to the host starts with; the engine drops
//                 posts without it where they arrive, before the host reads
//                 them (a frame's, another document's)
//
// The secret never leaves this function: the page's own scripts only ever
// see the document's key, which stops working when the document goes.
(function (config, installShim) {
    "use strict";

    var juce = window.__JUCE__;
    var backend = juce && juce.backend;

    // self.origin is the document's own origin ("null" when its server
    // sandboxes it); location.origin is only that of its address. Both are
    // still the engine's own here: no script of the page has run.
    if (self.origin !== config.gameOrigin || location.origin !== config.gameOrigin
        || window.top !== window.self || !backend) {
        try {
            delete window.__JUCE__;
        } catch (e) {
        }
        return;
    }

    // What this script makes is made the way a top-level var is (writable,
    // enumerable, not deletable), and only here: a var at the top of this
    // text would be hoisted into every document.
    function declare(name, value) {
        Object.defineProperty(window, name, { value: value, writable: true, enumerable: true, configurable: false });
    }

    // The settings as the page reported them: JSON, parsed in a guard;
    // null for empty text or text that is not JSON. The text never runs.
    function parseSettings(text) {
        if (typeof text !== "string" || text.trim() === "")
            return null;
        try {
            return JSON.parse(text);
        } catch (e) {
            return null;
        }
    }

    // Where a game document keeps the settings it reported last, for the
    // documents after it in the same view (a reload, a way back to the
    // game): the host's configuration holds those of when the view was made.
    var rememberedKey = "lutewyrm.instanceState";

    function rememberedSettings(fallbackText) {
        var text = null;
        try {
            text = sessionStorage.getItem(rememberedKey);
        } catch (e) {
        }
        return parseSettings(typeof text === "string" ? text : fallbackText);
    }

    // The text the host stores for "lwStateChanged": a string as it is,
    // nothing as "", anything else as its JSON.
    function remember(payload) {
        var s = (payload !== null && typeof payload === "object") ? payload.state : undefined;
        try {
            sessionStorage.setItem(rememberedKey, typeof s === "string" ? s
                : (s === undefined || s === null ? "" : JSON.stringify(s)));
        } catch (e) {
        }
    }

    declare("_juceMidiPorts", config.outputs);
    declare("_juceMidiInputPorts", config.inputs);
    installShim();

    if (config.instance) {
        declare("_lwInstanceId", config.instance.id);
        declare("_lwInstanceState", rememberedSettings(config.instance.state));
    }

    // The framework's own, taken now: the page's scripts may replace what
    // window.__JUCE__ holds, but not these.
    var post = juce.postMessage;
    var listeners = backend.listeners;
    var stringify = JSON.stringify;

    function postText(text) {
        post.call(juce, config.postPrefix + text);
    }

    function send(eventId, payload) {
        postText(stringify({ eventId: eventId, payload: payload }));
    }

    var bytes = crypto.getRandomValues(new Uint8Array(16)), key = "";
    for (var i = 0; i < bytes.length; ++i)
        key += (bytes[i] < 16 ? "0" : "") + bytes[i].toString(16);

    // The host hands this document its events through this function only,
    // found under a name made from the document's key: another document the
    // view comes to show (one the game's server isolates, say) has no such
    // function, and what the host sends it is dropped unseen. Each event is
    // delivered on its own: a listener that throws loses only its own event.
    Object.defineProperty(window, "__lutewyrm_" + key, {
        value: function (events) {
            for (var n = 0; n < events.length; ++n) {
                try {
                    listeners.emitEvent(events[n][0], events[n][1]);
                } catch (e) {
                }
            }
        },
        writable: false, enumerable: false, configurable: false
    });

    send("lwDocumentKey", { lwKey: config.secret, payload: key });

    // Every event this document sends carries its key; the host drops what
    // does not. The events of one task (a burst of sends, say) cross to the
    // host as one post, "lwBatch", flushed as the task ends: the host takes
    // each of them, in order, as an event of its own. A large event goes on
    // its own, and a batch never grows past what the host takes in one post.
    // A send the host is to time crosses at once, with what came before it:
    // the host keeps its time even while the rest of the task keeps the page
    // busy.
    var queued = [], queuedLength = 0, flushDue = false;
    var maxBatchEvents = 256, maxBatchLength = 1 << 18, maxBatchedEventLength = 1 << 14;
    var later = typeof queueMicrotask === "function" ? queueMicrotask : function (fn) { Promise.resolve().then(fn); };

    function flush() {
        flushDue = false;
        if (queued.length === 0)
            return;
        var batch = queued;
        queued = [];
        queuedLength = 0;
        postText(batch.length === 1 ? batch[0]
            : '{"eventId":"lwBatch","payload":{"lwKey":"' + key + '","payload":[' + batch.join(",") + "]}}");
    }

    backend.emitEvent = function (eventId, object) {
        if (config.instance && eventId === "lwStateChanged")
            remember(object);

        var text = stringify({ eventId: eventId, payload: { lwKey: key, payload: object } });

        if (queued.length >= maxBatchEvents || queuedLength + text.length > maxBatchLength)
            flush();

        if (text.length > maxBatchedEventLength) {
            flush();
            postText(text);
            return;
        }

        queued.push(text);
        queuedLength += text.length;

        if (eventId === "midiSend" && object !== null && typeof object === "object" && object.time !== undefined) {
            flush();
            return;
        }

        if (!flushDue) {
            flushDue = true;
            later(flush);
        }
    };
})(__LUTEWYRM_CONFIG__, function () {
__LUTEWYRM_SHIM__
});
