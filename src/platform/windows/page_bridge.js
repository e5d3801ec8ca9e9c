// The page's one way to reach the program in WebView2, added to every document before its own
// scripts run: invoke(name, args) posts {id, name, args} to the program and returns a Promise
// that its reply {id, result} or {id, error} settles.
(() => {
  const webview = window.chrome && window.chrome.webview;
  if (!webview) return;
  const pending = new Map();
  let nextId = 1;

  webview.addEventListener('message', (event) => {
    const reply = event.data;
    if (!reply || typeof reply !== 'object' || !Number.isInteger(reply.id)) return;
    const call = pending.get(reply.id);
    if (!call) return;
    pending.delete(reply.id);
    if (typeof reply.error === 'string') {
      call.reject(new Error(reply.error));
    } else {
      call.resolve(reply.result);
    }
  });

  const invoke = (name, args) =>
    new Promise((resolve, reject) => {
      const id = nextId++;
      pending.set(id, {resolve, reject});
      try {
        webview.postMessage({id, name: String(name), args: args ?? {}});
      } catch (error) {
        pending.delete(id);
        reject(error);
      }
    });

  Object.defineProperty(window, 'invoke', {value: invoke, writable: false, configurable: false});
})();
