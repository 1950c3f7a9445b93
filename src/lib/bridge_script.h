#pragma once

#include <string>
#include <string_view>

namespace zelkor {

// Installed into the top frame before any page script: the page's one way to reach the host.
// window.__ZELKOR_IPC__.invoke(cmd, args) -> Promise (rejects with the command's error value)
// window.__ZELKOR_IPC__.listen(event, handler) -> Promise<unsubscribe>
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
  const token = '@ZELKOR_BRIDGE_TOKEN@';
  const listeners = new Map();
  const invoke = (cmd, args) =>
    post({ cmd: String(cmd), args: args === undefined || args === null ? {} : args, token }).then((text) => {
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
  Object.defineProperty(window, '__ZELKOR_IPC__', { value: Object.freeze({ invoke, listen }) });
  Object.defineProperty(window, '__ZELKOR_IPC_EMIT__', { value: emit });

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
