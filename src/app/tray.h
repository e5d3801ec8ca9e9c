#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "app/app_hooks.h"
#include "platform/files.h"
#include "platform/shell.h"
#include "state/shared_state.h"
#include "store/records.h"
#include "util/result.h"

namespace lumora {

// The language of the tray's texts, chosen once at start-up.
enum class Language { kEnglish, kRussian };

// Russian when the locale name, lower-cased, begins with "ru"; English otherwise (also for "").
Language languageFromLocale(std::string_view localeName);

// The tray's text for `key` ("on", "paused", "off", "open", "quit", "pause", "record"; the lines
// added to the tooltip: "unsaved" while what is recorded cannot be saved, "blind" when the desktop
// shows no windows; "resume", "today" and "activity", which come before a time, a duration or a
// name); any other key reads as "off".
std::string_view trayText(Language language, std::string_view key);

// What the tooltip says beyond the state: today's total on this computer and what is being
// recorded now, named as the window's rows name it.
struct TrayDetails {
  int64_t todayMs = 0;
  std::optional<std::string> activity;
  bool operator==(const TrayDetails&) const = default;
};

// A duration as the window writes it: "< 1 min", "25 min", "1 h", "2 h 31 min" ("ч", "мин").
std::string trayDuration(Language language, int64_t ms);

// The tray menu in its order: "record" (check), "pause", a separator, "open", "quit".
std::vector<TrayMenuEntry> trayMenu(Language language);

// What the tray shows for these settings at `nowMs`: checked = recording; live = recording and
// no pause in force; paused = recording and a pause in force, when the entry "pause" offers to
// resume, naming the end of the pause; the tooltip's first line says which of recording, paused
// and off holds, and with `details` the next lines give today's total and the activity.
TrayLook trayLook(Language language, bool recording, std::optional<int64_t> pausedUntilMs, int64_t nowMs,
                  const std::optional<TrayDetails>& details = std::nullopt);

// The local time of day of `ms` as the tray writes it: "14:05" in Russian, "2:05 PM" in English.
std::string trayClock(Language language, int64_t ms);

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

// Brings check mark, icon, menu and tooltip in line with the settings and whether what is
// recorded can be saved; nothing before buildTray. Main thread only; may be called with the
// shared lock held.
void refreshTray(const Settings& settings, int64_t nowMs, Storage storage,
                 const std::optional<TrayDetails>& details = std::nullopt);
// Today's total and the activity now, for the tooltip: the day files of today's window (by
// `dayStartHour`) in the data folder, read through `files`, and the segment in progress, read under the lock
// that guards them. `appDisplayName` names an executable as the desktop does (nothing when it knows none).
using AppNames = std::function<std::optional<std::string>(std::string_view executable)>;
TrayDetails trayDetails(Files& files, const std::filesystem::path& dataDir, uint32_t dayStartHour,
                        const std::optional<Segment>& current, const AppNames& appDisplayName, int64_t nowMs);

// Where a refresh that is not given the state finds it: `shared`, its lock taken on the main
// thread. Set once at start-up, after buildTray.
void setTrayState(SharedState* shared, const AppHooks* hooks);

// The tray refresh for threads other than the main one, and for the tooltip's clock: the main
// thread takes the lock soon and brings the tray in line. Call it without the lock; it never waits.
void postTrayRefresh(bool recording, std::optional<int64_t> pausedUntilMs, bool unsaved);
// The same, also making every tooltip from now on say that recording cannot see windows on this
// desktop.
void postTrayCannotSeeWindows(bool recording, std::optional<int64_t> pausedUntilMs, bool unsaved);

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
