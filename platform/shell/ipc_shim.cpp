/*
 * Holds the page script as one constant; it sends page calls out through fetch and hands shell
 * events to callbacks kept in a map of sets.
 */
#include "platform/shell/ipc_shim.h"

namespace olv::shell {

// The early return keeps a second run in the same page from redefining the object. listen wraps
// its callback in a new function, so registering one twice gives two entries, each removed by its
// own unlisten. dispatch walks a copy of the set, so callbacks may change it.
const std::string_view kIpcShimScript = R"js((() => {
  if (window.__OLV_IPC__) return;
  const listeners = new Map();

  // Raw bytes (ArrayBuffer or a typed array) travel as they are; anything
  // else as JSON. A non-2xx answer rejects with the error's JSON value.
  async function invoke(command, args = {}) {
    const raw = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
    const response = await fetch('app://ipc/' + encodeURIComponent(command), {
      method: 'POST',
      headers: { 'Content-Type': raw ? 'application/octet-stream' : 'application/json' },
      body: raw ? args : JSON.stringify(args),
    });
    const text = await response.text();
    const value = text.length ? JSON.parse(text) : null;
    if (!response.ok) throw value;
    return value;
  }

  function listen(event, callback) {
    if (!listeners.has(event)) listeners.set(event, new Set());
    const entry = (e) => callback(e);
    listeners.get(event).add(entry);
    return () => listeners.get(event)?.delete(entry);
  }

  function dispatch(event, payload) {
    for (const callback of [...(listeners.get(event) || [])]) {
      try {
        callback({ event, payload });
      } catch (error) {
        console.error(error);
      }
    }
  }

  Object.defineProperty(window, '__OLV_IPC__', {
    value: Object.freeze({ invoke, listen, dispatch }),
    writable: false,
    configurable: false,
  });
})();
)js";

}  // namespace olv::shell
