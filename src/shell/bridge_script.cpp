/*
 * Supplies the JavaScript that gives the page its bridge to the shell. `invoke` numbers a call,
 * parks its promise functions in `pending` and posts the call as JSON text; `__answer` finds the
 * number, removes the entry and settles the promise. `callback` registers functions that `__event`
 * later runs. Both ways back pass through `deliver`, which runs the work at once unless `held` is
 * a queue. `ready` opens that queue, and `release` empties it in arrival order.
 */
#include "shell/bridge_script.hpp"

namespace quenlow::shell {

// Answers and events carry the document token of the page that asked, so a
// late answer never settles a promise of the next page after a reload. The
// page's first library request is sent from here, before its scripts run;
// `early` hands that answer to the page once.
std::string_view bridge_script() {
  // The script returns early if the bridge exists already or the message handler is absent. `post`
  // and `stringify` are captured up front, so later replacements by page code do not affect the
  // bridge. The token is 16 random bytes as 32 hex digits, padded so that 5 gives "05". Calls and
  // callbacks draw from one counter, so no number is in both maps. `release` clears `held` before
  // running the queue: work delivered meanwhile runs directly, and the second of its two triggers,
  // frame or 250 ms timer, finds nothing left.
  static constexpr std::string_view kScript = R"JS((function () {
  'use strict';
  if (window.__QUENLOW__ || !window.webkit || !window.webkit.messageHandlers ||
      !window.webkit.messageHandlers.quenlow) {
    return;
  }
  const handler = window.webkit.messageHandlers.quenlow;
  const post = handler.postMessage;
  const stringify = JSON.stringify;
  const random = new Uint8Array(16);
  crypto.getRandomValues(random);
  const token = Array.prototype.map.call(random, (b) => (b < 16 ? '0' : '') + b.toString(16)).join('');
  const pending = new Map();
  const callbacks = new Map();
  let next = 1;

  const bridge = {
    desktop: true,
    invoke(cmd, args) {
      return new Promise((resolve, reject) => {
        const id = next++;
        pending.set(id, { resolve, reject });
        try {
          post.call(handler, stringify({ id, cmd, args: args === undefined ? {} : args, doc: token }));
        } catch (error) {
          pending.delete(id);
          reject(String(error && error.message !== undefined ? error.message : error));
        }
      });
    },
    callback(fn, once) {
      const id = next++;
      callbacks.set(id, { fn, once: Boolean(once) });
      return id;
    },
    uncallback(id) {
      callbacks.delete(id);
    },
  };
  // From the page's first view until that view is on the screen, answers and
  // events wait in arrival order: the renders they start would otherwise run
  // before the first frame is painted and hold it up.
  let held = null;
  const deliver = (fn) => (held ? held.push(fn) : fn());
  const release = () => {
    const queue = held;
    held = null;
    if (queue) for (const fn of queue) fn();
  };
  Object.defineProperty(bridge, '__answer', {
    value(id, ok, value, doc) {
      if (doc !== token) return;
      deliver(() => {
        const entry = pending.get(id);
        if (!entry) return;
        pending.delete(id);
        (ok ? entry.resolve : entry.reject)(value);
      });
    },
  });
  Object.defineProperty(bridge, '__event', {
    value(handlerId, value, doc) {
      if (doc !== token) return;
      deliver(() => {
        const entry = callbacks.get(handlerId);
        if (!entry) return;
        if (entry.once) callbacks.delete(handlerId);
        try {
          entry.fn(value);
        } catch (error) {
          console.error(error);
        }
      });
    },
  });
  // The library is what the page shows first: ask for it while the page's
  // own scripts still load, so the answer is there when they ask. It leaves
  // once the parser has requested those scripts: the window's process reads
  // the first message slowly and would serve them only after it.
  let early = new Promise((resolve) => {
    const send = () => resolve(bridge.invoke('workspace_bootstrap', {}));
    if (document.readyState !== 'loading') return send();
    document.addEventListener('readystatechange', send, { once: true });
  });
  early.catch(() => {});  // the page meets a failure when it takes the answer
  Object.defineProperty(bridge, 'early', {
    value(cmd) {
      if (cmd !== 'workspace_bootstrap' || !early) return undefined;
      const answer = early;
      early = null;
      return answer;
    },
  });
  // The shell keeps the view hidden until the page's first view is rendered.
  // The frame after the first one has been painted lets the held messages go;
  // a window that draws no frames (minimised at start) lets them go soon after.
  const ready = window.webkit.messageHandlers.quenlowReady;
  let readied = false;
  Object.defineProperty(bridge, 'ready', {
    value() {
      if (readied) return;
      readied = true;
      held = [];
      requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(release, 0)));
      setTimeout(release, 250);
      if (ready) ready.postMessage('');
    },
  });
  Object.freeze(bridge);
  Object.defineProperty(window, '__QUENLOW__', { value: bridge, enumerable: false, configurable: false, writable: false });
})();
)JS";
  // The view refers to a string literal, so it stays valid for the whole run of the program.
  return kScript;
}

}  // namespace quenlow::shell
