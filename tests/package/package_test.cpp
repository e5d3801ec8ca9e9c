// The Debian package as a user receives it, and the install `cmake --install` makes, checked
// without changing anything on this computer: the package is read with dpkg-deb and lintian and
// unpacked into a scratch folder, from which the program starts in a desktop of its own.

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/eventually.h"
#include "support/process.h"
#include "support/session_bus.h"
#include "support/temp_dir.h"
#include "support/tray_host.h"
#include "support/x_display.h"
#include "support/xvfb.h"

// Xlib comes last: its macros (None, Bool, Status) would break the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace lumora {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::Process;
using testing::readFile;
using testing::SessionBus;
using testing::TempDir;
using testing::TrayHost;
using testing::Xvfb;
namespace fs = std::filesystem;

struct Outcome {
  int code = -1;
  std::string output;
};

// Runs `argv` to its end with standard output and error together.
Outcome run(const std::vector<std::string>& argv, std::optional<std::vector<std::string>> environment = {}) {
  TempDir scratch;
  fs::path output = scratch.path() / "output";
  std::string error;
  std::optional<Process> child = Process::spawn({argv, std::move(environment), output, output, {}}, &error);
  if (!child) return {-1, error};
  std::optional<int> status = child->wait(120s);
  if (!status) return {-1, "no end in time: " + readFile(output)};
  return {testing::exitCodeOf(*status).value_or(-1), readFile(output)};
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) result.push_back(line);
  return result;
}

// The package scripts/package wrote for this build.
fs::path packageFile() {
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(LUMORA_DEB_DIR, error)) {
    if (entry.path().extension() == ".deb") return entry.path();
  }
  return {};
}

// The value of `key` in an entry's [Desktop Entry] group, unescaped as the desktop reads it.
std::string entryValue(const fs::path& entry, const char* key) {
  GKeyFile* file = g_key_file_new();
  std::string value;
  if (g_key_file_load_from_file(file, entry.c_str(), G_KEY_FILE_NONE, nullptr)) {
    if (gchar* text = g_key_file_get_string(file, "Desktop Entry", key, nullptr)) {
      value = text;
      g_free(text);
    }
  }
  g_key_file_free(file);
  return value;
}

// The program an entry's Exec line starts: its first argument with the quoting rules applied.
std::string execProgram(const fs::path& entry) {
  std::string exec = entryValue(entry, "Exec");
  int argc = 0;
  gchar** argv = nullptr;
  if (!g_shell_parse_argv(exec.c_str(), &argc, &argv, nullptr)) return "";
  std::string program = argv[0];
  g_strfreev(argv);
  for (size_t at = program.find("%%"); at != std::string::npos; at = program.find("%%", at + 1)) {
    program.erase(at, 1);
  }
  return program;
}

// The fields of a control paragraph, continuation lines joined.
std::map<std::string, std::string> controlFields(const std::string& text) {
  std::map<std::string, std::string> fields;
  std::string last;
  for (const std::string& line : lines(text)) {
    if (!line.empty() && line[0] == ' ' && !last.empty()) {
      fields[last] += "\n" + line;
    } else if (size_t colon = line.find(':'); colon != std::string::npos) {
      last = line.substr(0, colon);
      fields[last] = line.substr(line.find_first_not_of(' ', colon + 1));
    }
  }
  return fields;
}

// The package names of a relation field ("libc6 (>= 2.34), libx11-6").
std::set<std::string> packageNames(const std::string& relations) {
  std::set<std::string> names;
  std::istringstream stream(relations);
  for (std::string item; std::getline(stream, item, ',');) {
    size_t start = item.find_first_not_of(' ');
    if (start == std::string::npos) continue;
    names.insert(item.substr(start, item.find_first_of(" (", start) - start));
  }
  return names;
}

// The installed packages of this computer's architecture that hold the shared libraries
// `binaries` are linked with.
std::set<std::string> linkedPackages(const std::vector<fs::path>& binaries) {
  Outcome multiarch = run({"dpkg-architecture", "--query", "DEB_HOST_MULTIARCH"});
  EXPECT_EQ(multiarch.code, 0) << multiarch.output;
  std::vector<std::string> search = {"dpkg-query", "--search"};
  for (const fs::path& binary : binaries) {
    Outcome dynamic = run({"readelf", "--dynamic", binary.string()});
    EXPECT_EQ(dynamic.code, 0) << dynamic.output;
    for (const std::string& line : lines(dynamic.output)) {
      if (line.find("(NEEDED)") == std::string::npos) continue;
      size_t from = line.find('[') + 1;
      search.push_back("*/" + lines(multiarch.output).at(0) + "/" + line.substr(from, line.find(']') - from));
    }
  }
  Outcome owners = run(search);
  EXPECT_EQ(owners.code, 0) << owners.output;
  std::set<std::string> packages;
  for (const std::string& found : lines(owners.output)) packages.insert(found.substr(0, found.find(':')));
  return packages;
}

class PackageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    deb_ = packageFile();
    ASSERT_FALSE(deb_.empty()) << "no package in " << LUMORA_DEB_DIR;
    root_ = fs::canonical(scratch_.path()) / "root";
    Outcome unpacked = run({"dpkg-deb", "--extract", deb_.string(), root_.string()});
    ASSERT_EQ(unpacked.code, 0) << unpacked.output;
  }

  fs::path entry() const { return root_ / "usr/share/applications/app.lumora.desktop.desktop"; }

  TempDir scratch_;
  fs::path deb_;
  fs::path root_;
};

TEST_F(PackageTest, HoldsTheProgramItsModulesAndItsDesktopFilesOnly) {
  const std::map<std::string, std::string> expected = {
      {"./usr/bin/lumora", "-rwxr-xr-x"},
      {"./usr/lib/lumora/lumora-crypto.so", "-rw-r--r--"},
      {"./usr/lib/lumora/lumora-gtk.so", "-rw-r--r--"},
      {"./usr/lib/lumora/lumora-http.so", "-rw-r--r--"},
      {"./usr/lib/lumora/lumora-keyring.so", "-rw-r--r--"},
      {"./usr/lib/lumora/lumora-menu.so", "-rw-r--r--"},
      {"./usr/lib/lumora/lumora-pulse.so", "-rw-r--r--"},
      {"./usr/lib/lumora/lumora-wayland.so", "-rw-r--r--"},
      {"./usr/lib/lumora/lumora-xtray.so", "-rw-r--r--"},
      {"./usr/share/applications/app.lumora.desktop.desktop", "-rw-r--r--"},
      {"./usr/share/doc/lumora/changelog.gz", "-rw-r--r--"},
      {"./usr/share/doc/lumora/copyright", "-rw-r--r--"},
      {"./usr/share/gnome-shell/extensions/window-in-front@lumora.app/extension.js", "-rw-r--r--"},
      {"./usr/share/gnome-shell/extensions/window-in-front@lumora.app/metadata.json", "-rw-r--r--"},
      {"./usr/share/icons/hicolor/64x64/apps/app.lumora.desktop.png", "-rw-r--r--"},
      {"./usr/share/icons/hicolor/scalable/apps/app.lumora.desktop.svg", "-rw-r--r--"},
      {"./usr/share/man/man1/lumora.1.gz", "-rw-r--r--"},
      {"./usr/share/metainfo/app.lumora.desktop.metainfo.xml", "-rw-r--r--"},
  };
  Outcome contents = run({"dpkg-deb", "--contents", deb_.string()});
  ASSERT_EQ(contents.code, 0) << contents.output;
  std::map<std::string, std::string> files;
  for (const std::string& line : lines(contents.output)) {
    std::istringstream fields(line);
    std::string mode, owner, size, date, time, path;
    fields >> mode >> owner >> size >> date >> time >> path;
    EXPECT_EQ(owner, "root/root") << line;
    if (mode[0] == 'd') {
      EXPECT_EQ(mode, "drwxr-xr-x") << line;
    } else {
      files[path] = mode;
    }
  }
  // The browsers' native messaging manifests are the program's own to write, per user, at start.
  EXPECT_EQ(files, expected);
}

TEST_F(PackageTest, ControlFieldsDependOnTheLibrariesTheProgramLinks) {
  Outcome control = run({"dpkg-deb", "--field", deb_.string()});
  ASSERT_EQ(control.code, 0) << control.output;
  std::map<std::string, std::string> fields = controlFields(control.output);
  Outcome architecture = run({"dpkg", "--print-architecture"});
  EXPECT_EQ(fields["Package"], "lumora");
  EXPECT_EQ(fields["Version"], LUMORA_VERSION);
  EXPECT_EQ(fields["Architecture"] + "\n", architecture.output);
  EXPECT_EQ(deb_.filename(), "lumora_" LUMORA_VERSION "_" + fields["Architecture"] + ".deb");
  EXPECT_TRUE(fields["Maintainer"].find('@') != std::string::npos) << fields["Maintainer"];
  for (const char* field : {"Section", "Priority", "Homepage", "Installed-Size", "Description"}) {
    EXPECT_FALSE(fields[field].empty()) << field;
  }

  // The program and its window module need their libraries; the other modules are loaded on
  // first need and the program runs without them, so their own libraries are recommended only.
  fs::path modules = root_ / "usr/lib/lumora";
  std::set<std::string> required = linkedPackages({root_ / "usr/bin/lumora", modules / "lumora-gtk.so"});
  std::set<std::string> optional;
  for (const std::string& name :
       linkedPackages({modules / "lumora-http.so", modules / "lumora-pulse.so", modules / "lumora-keyring.so",
                       modules / "lumora-crypto.so", modules / "lumora-xtray.so", modules / "lumora-menu.so",
                       modules / "lumora-wayland.so"})) {
    if (!required.contains(name)) optional.insert(name);
  }
  EXPECT_TRUE(required.contains("libgtk-3-0") && required.contains("libwebkit2gtk-4.1-0"));
  EXPECT_TRUE(optional.contains("libcurl4") && optional.contains("libpulse0"));
  EXPECT_EQ(packageNames(fields["Depends"]), required) << fields["Depends"];
  EXPECT_EQ(packageNames(fields["Recommends"]), optional) << fields["Recommends"];
}

// GNOME Shell finds the extension for every user at the next login; the program carries the same
// files (to install them for a user where no package did) and the KWin script it hands to KWin.
TEST_F(PackageTest, ShipsTheGnomeShellExtensionAndTheKWinScript) {
  const fs::path extension = root_ / "usr/share/gnome-shell/extensions/window-in-front@lumora.app";
  nlohmann::json metadata = nlohmann::json::parse(readFile(extension / "metadata.json"));
  EXPECT_EQ(metadata["uuid"], "window-in-front@lumora.app");
  EXPECT_NE(std::find(metadata["shell-version"].begin(), metadata["shell-version"].end(), "43"),
            metadata["shell-version"].end());
  std::string program = readFile(root_ / "usr/bin/lumora");
  for (const fs::path& file : {extension / "extension.js", extension / "metadata.json",
                               fs::path(LUMORA_SOURCE_DIR) / "data/kwin/lumora-window.js"}) {
    std::string text = readFile(file);
    ASSERT_FALSE(text.empty()) << file;
    EXPECT_NE(program.find(text), std::string::npos) << file;
  }
}

TEST_F(PackageTest, LintianFindsNoError) {
  Outcome lintian = run({"lintian", "--fail-on", "error", "--display-info", deb_.string()});
  EXPECT_EQ(lintian.code, 0) << lintian.output;
}

TEST_F(PackageTest, DesktopEntryAndMetadataAreValidAndNameWhatThePackageHolds) {
  Outcome entryCheck = run({"desktop-file-validate", entry().string()});
  EXPECT_EQ(entryCheck.code, 0) << entryCheck.output;
  EXPECT_EQ(entryCheck.output, "");
  // The whole tree, so that the metadata's launchable must be the entry the package holds.
  Outcome metadataCheck = run({"appstreamcli", "validate-tree", "--no-net", root_.string()});
  EXPECT_EQ(metadataCheck.code, 0) << metadataCheck.output;

  // A system install is started from the PATH, as Debian's own entries are.
  EXPECT_EQ(execProgram(entry()), "lumora");
  std::string icon = entryValue(entry(), "Icon");
  EXPECT_TRUE(fs::is_regular_file(root_ / "usr/share/icons/hicolor/scalable/apps" / (icon + ".svg"))) << icon;
  EXPECT_TRUE(fs::is_regular_file(root_ / "usr/share/icons/hicolor/64x64/apps" / (icon + ".png"))) << icon;
}

// The program of the unpacked package, started as a user's session would, in a desktop of its own.
TEST_F(PackageTest, UnpackedProgramStartsInTheTrayAndShowsItsWindowOfTheEntrysClass) {
  std::string error;
  std::optional<Xvfb> xvfb = Xvfb::start(&error);
  ASSERT_TRUE(xvfb) << error;
  // The user's folders are the scratch folder's, for the bus and the services it starts as much as
  // for the program, so that nothing is written into the home of the user running the test.
  const fs::path home = scratch_.path() / "home";
  std::optional<SessionBus> bus = SessionBus::start(home, &error);
  ASSERT_TRUE(bus) << error;
  std::optional<TrayHost> trayHost = TrayHost::start(*bus, &error);
  ASSERT_TRUE(trayHost) << error;
  const std::vector<std::string> environment =
      testing::environmentWith(testing::sessionEnvironment(xvfb->display(), bus->address(), home));

  const fs::path program = root_ / "usr/bin/lumora";
  const fs::path output = scratch_.path() / "program.out";
  std::optional<Process> first =
      Process::spawn({{program.string(), "--hidden"}, environment, output, output, {}}, &error);
  ASSERT_TRUE(first) << error;

  std::optional<std::string> item = trayHost->nextLine(20s);
  ASSERT_TRUE(item) << readFile(output);
  EXPECT_TRUE(item->starts_with("RegisterStatusNotifierItem ")) << *item;
  const fs::path log = home / "data/app.lumora.desktop/lumora.log";
  const std::string startLine = "start: version=" LUMORA_VERSION " exe=" + program.string() +
                                " data=" + (home / "data/app.lumora.desktop").string() + "\n";
  EXPECT_TRUE(eventually([&] { return readFile(log).find(startLine) != std::string::npos; }, 20s))
      << readFile(log);

  // A second start hands over to the first, which shows its window.
  Outcome second = run({program.string()}, environment);
  EXPECT_EQ(second.code, 0) << second.output;
  Display* display = testing::openTestDisplay(xvfb->display());
  ASSERT_TRUE(display);
  std::optional<std::string> windowClass;
  eventually(
      [&] {
        Window rootWindow = 0, parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        XQueryTree(display, DefaultRootWindow(display), &rootWindow, &parent, &children, &count);
        for (unsigned i = 0; i < count && !windowClass; ++i) {
          XWindowAttributes attributes;
          char* name = nullptr;
          XClassHint hint{};
          if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable &&
              XFetchName(display, children[i], &name) && std::string_view(name) == "Lumora" &&
              XGetClassHint(display, children[i], &hint)) {
            windowClass = hint.res_class;
          }
          if (name) XFree(name);
          if (hint.res_name) XFree(hint.res_name);
          if (hint.res_class) XFree(hint.res_class);
        }
        if (children) XFree(children);
        return windowClass.has_value();
      },
      20s);
  XCloseDisplay(display);
  ASSERT_TRUE(windowClass) << "no window shown: " << readFile(output);
  EXPECT_EQ(*windowClass, entryValue(entry(), "StartupWMClass"));

  // Every module the program and its window process loaded is the package's own, none from the
  // folder it was built in; the window's module is in the window process alone.
  const pid_t windowProcess = testing::windowProcessOf(first->pid());
  ASSERT_NE(windowProcess, 0);
  std::string maps = readFile("/proc/" + std::to_string(first->pid()) + "/maps");
  std::string windowMaps = readFile("/proc/" + std::to_string(windowProcess) + "/maps");
  EXPECT_NE(windowMaps.find((root_ / "usr/lib/lumora/lumora-gtk.so").string()), std::string::npos)
      << windowMaps;
  EXPECT_EQ(maps.find("lumora-gtk.so"), std::string::npos) << maps;
  EXPECT_EQ(maps.find(std::string(LUMORA_BUILD_DIR) + "/"), std::string::npos) << maps;
  EXPECT_EQ(windowMaps.find(std::string(LUMORA_BUILD_DIR) + "/"), std::string::npos) << windowMaps;

  std::optional<int> status = first->stop(SIGTERM);
  ASSERT_TRUE(status);
  EXPECT_EQ(testing::exitCodeOf(*status), 0) << readFile(output);
}

// `cmake --install` into a prefix chosen when installing: the desktop entry starts the program
// that very install put there. (An install under /usr, as the package's, is checked above.)
TEST(Install, DesktopEntryStartsTheProgramOfThisInstall) {
  TempDir scratch;
  // Every character the Exec key must escape, but the backslash, which CMake takes for a separator.
  const fs::path prefix = fs::canonical(scratch.path()) / "a user's \"odd\" $HOME `folder` 100%";
  Outcome install = run({CMAKE_COMMAND, "--install", LUMORA_BUILD_DIR, "--prefix", prefix.string()},
                        testing::environmentWith({{"DESTDIR", std::nullopt}}));
  ASSERT_EQ(install.code, 0) << install.output;
  const fs::path entry = prefix / "share/applications/app.lumora.desktop.desktop";
  Outcome check = run({"desktop-file-validate", entry.string()});
  EXPECT_EQ(check.code, 0) << check.output;
  EXPECT_EQ(execProgram(entry), (prefix / "bin/lumora").string()) << readFile(entry);
  EXPECT_NE(fs::status(prefix / "bin/lumora").permissions() & fs::perms::owner_exec, fs::perms::none);
}

}  // namespace
}  // namespace lumora
