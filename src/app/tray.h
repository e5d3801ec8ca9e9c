#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "app/app_hooks.h"
#include "platform/shell.h"
#include "state/shared_state.h"
#include "store/records.h"
#include "util/result.h"

namespace lumora {

// The language of the tray's texts, chosen once at start-up.
enum class Language { kEnglish, kRussian };

// Russian when the locale name, lower-cased, begins with "ru"; English otherwise (also for "").
Language languageFromLocale(std::string_view localeName);

// The tray's text for `key` ("on", "paused", "off", "open", "quit", "pause", "record", and
// "unsaved", the line added to the tooltip while what is recorded cannot be saved); any other key
// reads as "off".
std::string_view trayText(Language language, std::string_view key);

// The tray menu in its order: "record" (check), "pause", a separator, "open", "quit".
std::vector<TrayMenuEntry> trayMenu(Language language);

// What the tray shows for these settings at `nowMs`: checked = recording; live = recording and
// no pause in force; the tooltip says which of recording, paused and off holds.
TrayLook trayLook(Language language, bool recording, std::optional<int64_t> pausedUntilMs, int64_t nowMs);

// The faded copy of the live icon: every alpha a becomes floor(a * 183505 / 524288), about 35%.
uint8_t fadedAlpha(uint8_t alpha);
RgbaImage fadedCopy(const RgbaImage& image);

// Whether what the program records reaches the disk in this run.
enum class Storage { kSaved, kUnsaved };

// Builds the tray (menu in `language`, the application icon live and faded) and shows the look
// of `settings` at once; with Storage::kUnsaved the tooltip also says that what is recorded cannot
// be saved, until a refresh says otherwise.
// Fails with "icon" when the program has no icon. Main thread only.
Result<void> buildTray(Language language, const Settings& settings, int64_t nowMs,
                       Storage storage = Storage::kSaved);

// Brings check mark, icon and tooltip in line with the settings and whether what is recorded
// can be saved; nothing before buildTray. Main thread only; may be called with the shared lock
// held.
void refreshTray(const Settings& settings, int64_t nowMs, Storage storage);

// The tray refresh for threads other than the main one: call it with copies of `recording` and
// `pausedUntilMs` taken under the lock, after releasing the lock. It never waits.
void postTrayRefresh(bool recording, std::optional<int64_t> pausedUntilMs, bool unsaved);

// What the menu entries reach outside the shared state.
struct TrayActions {
  std::function<void()> showWindow;
  std::function<void(int code)> quit;
};

// Carries out the menu entry `id` ("record", "pause", "open", "quit"; others are ignored).
// Main thread; takes the lock itself.
void handleTrayMenu(SharedState& shared, const AppHooks& hooks, const TrayActions& actions,
                    std::string_view id) EXCLUDES(shared.mutex);

// Stores the segment in progress and ends the program with code 0: "quit" (from the tray or Ctrl+Q
// in the window), a termination signal, the end of the session.
void quitStoringCurrent(SharedState& shared, const TrayActions& actions) EXCLUDES(shared.mutex);

}  // namespace lumora
