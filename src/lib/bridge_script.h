#pragma once

#include <string>
#include <string_view>

namespace zelkor {

// Installed into the top frame before any page script: the page's one way to reach the host.
// window.__ZELKOR_IPC__.invoke(cmd, args) -> Promise (rejects with the command's error value)
// window.__ZELKOR_IPC__.listen(event, handler) -> Promise<unsubscribe>
// window.__ZELKOR_IPC__.guardClose(guard) -> Promise<unsubscribe>: before the window closes the host asks the
//   guard, which answers true (close), false (stay) or a promise of either while it asks the user.
// It also opens links that leave the app (target=_blank, or Ctrl/Shift-click) in the system browser.
// The script message handler itself is reachable from every frame of the view; each message carries
// BRIDGE_TOKEN_MARK, replaced by a secret that only this script holds, so the host can refuse messages
// that other frames post to the handler directly.
inline constexpr std::string_view BRIDGE_TOKEN_MARK = "@ZELKOR_BRIDGE_TOKEN@";
inline constexpr std::string_view BRIDGE_SCRIPT = R"JS(
(() => {
  'use strict';
  if (window.__ZELKOR_IPC__ || window !== window.top) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.zelkor;
  if (!channel) return;
  // Bound now, before any page script could replace it and read the token from the messages.
  const post = channel.postMessage.bind(channel);
  // Bound now too, so that what reaches the host does not depend on what page scripts do to JSON later.
  const toJson = JSON.stringify;
  const token = '@ZELKOR_BRIDGE_TOKEN@';
  const listeners = new Map();
  // The host refuses deeper arguments too; refusing them here keeps them from ever leaving the page.
  const MAX_DEPTH = 128;
  // Whether a JSON text nests arrays and objects deeper than `limit`, told in one pass: the page's value may be
  // far deeper than a recursive walk could follow.
  const nestsDeeperThan = (text, limit) => {
    let depth = 0;
    let inString = false;
    for (let i = 0; i < text.length; i++) {
      const c = text.charCodeAt(i);
      if (inString) {
        if (c === 0x5c) i++;
        else if (c === 0x22) inString = false;
      } else if (c === 0x22) {
        inString = true;
      } else if (c === 0x5b || c === 0x7b) {
        if (++depth > limit) return true;
      } else if (c === 0x5d || c === 0x7d) {
        depth--;
      }
    }
    return false;
  };
  const refuse = (cmd, reason) => Promise.reject(`Invalid argument args of command ${cmd}: ${reason}`);
  // The message goes as JSON text written here, so nothing but this script walks the page's value; a value that
  // JSON cannot carry (a cycle, a BigInt) or that nests too deep is refused the way the host refuses arguments.
  const invoke = (cmd, args) => {
    const name = String(cmd);
    let argsText;
    try {
      argsText = toJson(args === undefined || args === null ? {} : args);
    } catch {
      argsText = undefined;
    }
    if (argsText === undefined) return refuse(name, 'it cannot be sent as JSON.');
    if (nestsDeeperThan(argsText, MAX_DEPTH)) return refuse(name, `nested deeper than ${MAX_DEPTH} levels.`);
    return post(`{"cmd":${toJson(name)},"args":${argsText},"token":"${token}"}`).then((text) => {
      const reply = JSON.parse(text);
      if (reply.ok) return reply.value;
      throw reply.error;
    });
  };
  // Each name's listeners, and the array an event is handed to: the listeners as they were when it was made, made
  // again after any change, so an event goes to the listeners there were when it came.
  const listen = (event, handler) => {
    const name = String(event);
    if (!listeners.has(name)) listeners.set(name, { set: new Set(), snapshot: null });
    const entry = { handler };
    const record = listeners.get(name);
    record.set.add(entry);
    record.snapshot = null;
    return Promise.resolve(() => {
      if (record.set.delete(entry)) record.snapshot = null;
    });
  };
  const emitOne = (event, payload) => {
    const record = listeners.get(event);
    if (!record) return;
    if (record.snapshot === null) record.snapshot = Array.from(record.set);
    const entries = record.snapshot;
    for (let i = 0; i < entries.length; i++) {
      try {
        entries[i].handler({ event, payload });
      } catch (error) {
        console.error(error);
      }
    }
  };
  // The host delivers events in batches: an array of event names, each followed by the array of its payloads,
  // handed to the listeners in order.
  const emit = (batch) => {
    for (let i = 0; i + 1 < batch.length; i += 2) {
      const event = batch[i];
      const payloads = batch[i + 1];
      for (let j = 0; j < payloads.length; j++) emitOne(event, payloads[j]);
    }
  };
  // Closing the window takes two calls from the host: request() answers at once, "close", "stay" or "asking"
  // (the guard asks the user), so a page that does not answer is known; answer() then waits for the user.
  let closeGuard = null;
  let closeAnswer = null;
  const guardClose = (guard) => {
    closeGuard = guard;
    return Promise.resolve(() => {
      if (closeGuard === guard) closeGuard = null;
    });
  };
  const requestClose = () => {
    if (closeAnswer) return 'asking';
    let verdict = true;
    try {
      verdict = closeGuard ? closeGuard() : true;
    } catch (error) {
      console.error(error);
    }
    if (verdict === true || verdict === false) return verdict ? 'close' : 'stay';
    closeAnswer = Promise.resolve(verdict).then(
      (mayClose) => mayClose !== false,
      (error) => {
        console.error(error);
        return true;
      },
    );
    return 'asking';
  };
  const closeAnswered = () => {
    const answer = closeAnswer || Promise.resolve(true);
    closeAnswer = null;
    return answer;
  };
  Object.defineProperty(window, '__ZELKOR_IPC__', { value: Object.freeze({ invoke, listen, guardClose }) });
  Object.defineProperty(window, '__ZELKOR_IPC_EMIT__', { value: emit });
  Object.defineProperty(window, '__ZELKOR_CLOSE__', {
    value: Object.freeze({ request: requestClose, answer: closeAnswered }),
  });

  const EXTERNAL = /^(https?:|mailto:|tel:)/i;
  window.addEventListener('click', (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const path = typeof event.composedPath === 'function' ? event.composedPath() : [];
    const link = path.find((node) => node && node.tagName === 'A' && node.href);
    if (!link) return;
    const href = link.href;
    const newWindow = (link.target || '').toLowerCase() === '_blank';
    if (!(newWindow || event.ctrlKey || event.shiftKey)) return;
    if (!EXTERNAL.test(href)) return;
    event.preventDefault();
    invoke('plugin:opener|open_url', { url: href }).catch((error) => console.error(error));
  });
})();
)JS";

// The bridge script holding `token` (letters and digits only, so it needs no quoting).
inline std::string bridge_script(std::string_view token) {
  std::string script(BRIDGE_SCRIPT);
  script.replace(script.find(BRIDGE_TOKEN_MARK), BRIDGE_TOKEN_MARK.size(), token);
  return script;
}

}  // namespace zelkor
