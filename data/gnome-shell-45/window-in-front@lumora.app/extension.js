// Tells Lumora which window has the focus: the form of the extension for GNOME Shell 45 and later,
// which loads extensions as modules. On Wayland GNOME Shell keeps the focused window to itself, so
// this extension publishes its id, process, class and title on the session bus (on the shell's own
// connection, so under the name org.gnome.Shell), and a signal each time the focus or one of those
// changes.
import Gio from 'gi://Gio';
import GLib from 'gi://GLib';
import Meta from 'gi://Meta';
import {Extension} from 'resource:///org/gnome/shell/extensions/extension.js';

const OBJECT_PATH = '/app/lumora/desktop/WindowInFront';
const WINDOW_ARGS = `
      <arg name="id" type="t"/>
      <arg name="pid" type="u"/>
      <arg name="wmClass" type="s"/>
      <arg name="title" type="s"/>
      <arg name="xwayland" type="b"/>`;
const INTERFACE_XML = `<node>
  <interface name="app.lumora.desktop.WindowInFront">
    <method name="Get">${WINDOW_ARGS.replace(/type=/g, 'direction="out" type=')}
    </method>
    <signal name="Changed">${WINDOW_ARGS}
    </signal>
  </interface>
</node>`;

export default class WindowInFront extends Extension {
  enable() {
    this._window = null;
    this._windowSignals = [];
    this._exported = Gio.DBusExportedObject.wrapJSObject(INTERFACE_XML, this);
    this._exported.export(Gio.DBus.session, OBJECT_PATH);
    this._focusSignal = global.display.connect('notify::focus-window', () => this._follow());
    this._follow();
  }

  disable() {
    global.display.disconnect(this._focusSignal);
    this._watch(null);
    this._exported.unexport();
    this._exported = null;
  }

  Get() {
    return this._describe();
  }

  // The window as the bus reads it: id 0 when no window has the focus.
  _describe() {
    const window = this._window;
    if (!window) return [0, 0, '', '', false];
    const pid = window.get_pid();
    return [
      window.get_id(), pid > 0 ? pid : 0, window.get_wm_class() || '', window.get_title() || '',
      window.get_client_type() === Meta.WindowClientType.X11,
    ];
  }

  _watch(window) {
    for (const id of this._windowSignals) this._window.disconnect(id);
    this._windowSignals = [];
    this._window = window;
    if (!window) return;
    this._windowSignals = [
      window.connect('notify::title', () => this._announce()),
      window.connect('notify::wm-class', () => this._announce()),
      // A window that closes before the focus moves on leaves no window in front meanwhile.
      window.connect('unmanaged', () => {
        this._watch(null);
        this._announce();
      }),
    ];
  }

  _follow() {
    const window = global.display.focus_window;
    if (window !== this._window) this._watch(window);
    this._announce();
  }

  _announce() {
    this._exported.emit_signal('Changed', new GLib.Variant('(tussb)', this._describe()));
  }
}
