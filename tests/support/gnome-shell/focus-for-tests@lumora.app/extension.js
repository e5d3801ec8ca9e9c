// Lets a test put a window in front by its class: GNOME Shell lets no other program focus a
// window (its own methods for that are closed to programs it does not know).
'use strict';

const {Gio} = imports.gi;
const Main = imports.ui.main;

const INTERFACE_XML = `<node>
  <interface name="app.lumora.tests.Focus">
    <method name="Activate">
      <arg name="wmClass" type="s" direction="in"/>
      <arg name="done" type="b" direction="out"/>
    </method>
    <method name="ActivateProcess">
      <arg name="pid" type="u" direction="in"/>
      <arg name="done" type="b" direction="out"/>
    </method>
  </interface>
</node>`;

class Focus {
  enable() {
    this._exported = Gio.DBusExportedObject.wrapJSObject(INTERFACE_XML, this);
    this._exported.export(Gio.DBus.session, '/app/lumora/tests/Focus');
  }

  disable() {
    this._exported.unexport();
  }

  Activate(wmClass) {
    return this._activateFirst(window => window.get_wm_class() === wmClass);
  }

  ActivateProcess(pid) {
    return this._activateFirst(window => window.get_pid() === pid);
  }

  _activateFirst(matches) {
    for (const actor of global.get_window_actors()) {
      const window = actor.get_meta_window();
      if (matches(window)) {
        Main.activateWindow(window);
        return true;
      }
    }
    return false;
  }
}

function init() {
  return new Focus();
}
