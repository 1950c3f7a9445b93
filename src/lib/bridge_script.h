#pragma once

namespace zelkor {

// Installed into the top frame before any page script: the page's one way to reach the host.
// window.__ZELKOR_IPC__.invoke(cmd, args) -> Promise (rejects with the command's error value)
// window.__ZELKOR_IPC__.listen(event, handler) -> Promise<unsubscribe>
// window.__ZELKOR_IPC__.guardClose(guard) -> Promise<unsubscribe>: before the window closes the host asks the
//   guard, which answers true (close), false (stay) or a promise of either while it asks the user.
// It also opens links that leave the app (target=_blank, or Ctrl/Shift-click) in the system browser.
inline constexpr const char* BRIDGE_SCRIPT = R"JS(
(() => {
  'use strict';
  if (window.__ZELKOR_IPC__) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.zelkor;
  if (!channel) return;
  const listeners = new Map();
  const invoke = (cmd, args) =>
    channel.postMessage({ cmd: String(cmd), args: args === undefined || args === null ? {} : args }).then((text) => {
      const reply = JSON.parse(text);
      if (reply.ok) return reply.value;
      throw reply.error;
    });
  const listen = (event, handler) => {
    const name = String(event);
    if (!listeners.has(name)) listeners.set(name, new Set());
    const entry = { handler };
    listeners.get(name).add(entry);
    return Promise.resolve(() => {
      const set = listeners.get(name);
      if (set) set.delete(entry);
    });
  };
  const emit = (event, payload) => {
    const set = listeners.get(event);
    if (!set) return;
    for (const entry of Array.from(set)) {
      try {
        entry.handler({ event, payload });
      } catch (error) {
        console.error(error);
      }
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

}  // namespace zelkor
