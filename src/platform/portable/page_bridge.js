// The page's one way to reach the program, in WebView2 and WebKitGTK alike, added to every
// document before its own scripts run: invoke(name, args) posts {id, name, args} to the program
// and returns a Promise that the program's reply {id, result} or {id, error} settles. Replies may
// come in any order and long after their call: the program answers a call that waits for the
// network from a thread of its own, and goes on answering the others meanwhile.
(() => {
  const webview = window.chrome && window.chrome.webview;
  const webkit = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.lumora;
  if (!webview && !webkit) return;
  const pending = new Map();
  let nextId = 1;

  const settle = (reply) => {
    if (!reply || typeof reply !== 'object' || !Number.isInteger(reply.id)) return;
    const call = pending.get(reply.id);
    if (!call) return;
    pending.delete(reply.id);
    if (typeof reply.error === 'string') {
      call.reject(new Error(reply.error));
    } else {
      call.resolve(reply.result);
    }
  };

  let post;
  if (webview) {
    // WebView2 carries messages only: the replies come as messages of their own.
    webview.addEventListener('message', (event) => settle(event.data));
    post = (message) => webview.postMessage(message);
  } else {
    // WebKitGTK settles each message's own Promise with the reply, as JSON text that crosses to
    // this process as it is and is parsed here once.
    post = (message) => {
      webkit.postMessage(JSON.stringify(message)).then(
          (text) => settle(typeof text === 'string' ? JSON.parse(text) : null),
          (error) => settle({id: message.id, error: String((error && error.message) || error)}));
    };
  }

  const invoke = (name, args) =>
    new Promise((resolve, reject) => {
      const id = nextId++;
      pending.set(id, {resolve, reject});
      try {
        post({id, name: String(name), args: args ?? {}});
      } catch (error) {
        pending.delete(id);
        reject(error);
      }
    });

  Object.defineProperty(window, 'invoke', {value: invoke, writable: false, configurable: false});
})();
