// Reports the active tab of the focused window to the native host whenever it changes, and
// every second besides, so that the host's state never goes stale while the browser runs.
const HOST = 'com.lumora.desktop';
let port = null;

function connect() {
  port = chrome.runtime.connectNative(HOST);
  port.onDisconnect.addListener(() => {
    port = null;
  });
}

function siteOf(url) {
  try {
    const host = new URL(url).hostname;
    return host === '' ? null : host;
  } catch {
    return null;
  }
}

async function report() {
  const [tab] = await chrome.tabs.query({active: true, lastFocusedWindow: true});
  if (!tab) return;
  const win = await chrome.windows.get(tab.windowId);
  if (!port) connect();
  port.postMessage({title: tab.title || '', site: siteOf(tab.url || ''), channel: null, focused: win.focused});
}

chrome.tabs.onActivated.addListener(report);
chrome.tabs.onUpdated.addListener(report);
chrome.windows.onFocusChanged.addListener(report);
setInterval(report, 1000);
report();
