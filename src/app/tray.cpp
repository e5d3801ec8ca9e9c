#include "app/tray.h"

#include <algorithm>
#include <cstdio>

#include "app/commands.h"
#include "platform/local_time.h"
#include "store/day_files.h"
#include "store/day_window.h"
#include "util/local_time.h"
#include "util/text.h"

namespace lumora {
namespace {

constexpr int64_t kPauseMs = 3600000;

// The tray exists only on the main thread, so this needs no lock.
struct TrayRegistration {
  bool built = false;
  Language language = Language::kEnglish;
  Storage storage = Storage::kSaved;
  SharedState* shared = nullptr;
  const AppHooks* hooks = nullptr;
  bool blind = false;
};
TrayRegistration& registration() {
  static TrayRegistration tray;
  return tray;
}

// The look of the settings, with the tooltip's note when nothing can be saved.
TrayLook lookFor(const TrayRegistration& tray, const Settings& settings, int64_t nowMs,
                 const std::optional<TrayDetails>& details) {
  TrayLook look = trayLook(tray.language, settings.recording, settings.pausedUntilMs, nowMs, details);
  // The lines that say nothing can be saved, or nothing seen, come right under the state.
  std::string notes;
  if (tray.storage == Storage::kUnsaved) notes += "\n" + std::string(trayText(tray.language, "unsaved"));
  if (tray.blind) notes += "\n" + std::string(trayText(tray.language, "blind"));
  const std::size_t end = look.tooltip.find('\n');
  look.tooltip.insert(end == std::string::npos ? look.tooltip.size() : end, notes);
  return look;
}

// The tray brought in line with the shared state, its lock taken here. Main thread only.
void refreshFromState() {
  TrayRegistration& tray = registration();
  if (!tray.built || !tray.shared || !tray.hooks) return;
  MutexLock lock(tray.shared->mutex);
  const int64_t now = tray.hooks->nowMs();
  tray.storage = storageProblem(*tray.shared) ? Storage::kUnsaved : Storage::kSaved;
  updateTray(
      lookFor(tray, tray.shared->settings, now,
              trayDetails(*tray.shared->files, tray.shared->dataDir, tray.shared->settings.dayStartHour,
                          tray.shared->current, tray.hooks->appDisplayName, now)));
}

}  // namespace

Language languageFromLocale(std::string_view localeName) {
  if (localeName.size() >= 2 && (localeName[0] == 'r' || localeName[0] == 'R') &&
      (localeName[1] == 'u' || localeName[1] == 'U')) {
    return Language::kRussian;
  }
  return Language::kEnglish;
}

std::string_view trayText(Language language, std::string_view key) {
  const bool ru = language == Language::kRussian;
  if (key == "on") return ru ? "Lumora — запись идет" : "Lumora — recording";
  if (key == "paused") return ru ? "Lumora — пауза" : "Lumora — paused";
  if (key == "open") return ru ? "Открыть Lumora" : "Open Lumora";
  if (key == "quit") return ru ? "Выйти" : "Quit";
  if (key == "pause") return ru ? "Пауза на час" : "Pause for an hour";
  if (key == "record") return ru ? "Записывать" : "Record";
  if (key == "unsaved")
    return ru ? "Lumora не может сохранить то, что записывает" : "Lumora cannot save what it records";
  if (key == "resume") return ru ? "Продолжить (пауза до " : "Resume (paused until ";
  if (key == "today") return ru ? "Сегодня: " : "Today: ";
  if (key == "activity") return ru ? "Сейчас: " : "Now: ";
  if (key == "blind")
    return ru ? "Запись не видит окон на этом рабочем столе" : "Recording cannot see windows on this desktop";
  return ru ? "Lumora — запись выключена" : "Lumora — recording off";
}

std::vector<TrayMenuEntry> trayMenu(Language language) {
  return {
      {"record", std::string(trayText(language, "record")), true},
      {"pause", std::string(trayText(language, "pause")), false},
      {"", "", false},
      {"open", std::string(trayText(language, "open")), false},
      {"quit", std::string(trayText(language, "quit")), false},
  };
}

std::string trayDuration(Language language, int64_t ms) {
  const bool ru = language == Language::kRussian;
  const std::string h = ru ? "ч" : "h";
  const std::string min = ru ? "мин" : "min";
  if (ms < 60000) return "< 1 " + min;
  const int64_t minutes = ms / 60000;
  const int64_t hours = minutes / 60;
  const std::string rest = std::to_string(minutes % 60) + " " + min;
  if (hours == 0) return rest;
  if (minutes % 60 == 0) return std::to_string(hours) + " " + h;
  return std::to_string(hours) + " " + h + " " + rest;
}

std::string trayClock(Language language, int64_t ms) {
  std::optional<LocalDateTime> local = localDateTime(ms);
  if (!local) return "";
  char text[16];
  if (language == Language::kRussian) {
    std::snprintf(text, sizeof text, "%02d:%02d", local->hour, local->minute);
  } else {
    const int hour = local->hour % 12 == 0 ? 12 : local->hour % 12;
    std::snprintf(text, sizeof text, "%d:%02d %s", hour, local->minute, local->hour < 12 ? "AM" : "PM");
  }
  return text;
}

TrayLook trayLook(Language language, bool recording, std::optional<int64_t> pausedUntilMs, int64_t nowMs,
                  const std::optional<TrayDetails>& details) {
  const bool pauseInForce = pausedUntilMs && nowMs < *pausedUntilMs;
  const bool live = recording && !pauseInForce;
  const bool paused = recording && pauseInForce;
  std::string_view key = live ? "on" : recording ? "paused" : "off";
  TrayLook look{recording, live, std::string(trayText(language, key)), paused, ""};
  look.pauseText = paused
                       ? std::string(trayText(language, "resume")) + trayClock(language, *pausedUntilMs) + ")"
                       : std::string(trayText(language, "pause"));
  if (details) {
    look.tooltip +=
        "\n" + std::string(trayText(language, "today")) + trayDuration(language, details->todayMs);
    if (details->activity && live)
      look.tooltip += "\n" + std::string(trayText(language, "activity")) + *details->activity;
  }
  return look;
}

uint8_t fadedAlpha(uint8_t alpha) { return static_cast<uint8_t>(uint32_t{alpha} * 183505u / 524288u); }

RgbaImage fadedCopy(const RgbaImage& image) {
  RgbaImage faded = image;
  for (std::size_t i = 3; i < faded.pixels.size(); i += 4) faded.pixels[i] = fadedAlpha(faded.pixels[i]);
  return faded;
}

Result<void> buildTray(Language language, const Settings& settings, int64_t nowMs, Storage storage) {
  std::optional<RgbaImage> icon = applicationIcon();
  if (!icon) return failure("icon");
  TrayRegistration tray{true, language, storage, nullptr, nullptr};
  Result<void> created =
      createTray(trayMenu(language), *icon, fadedCopy(*icon), lookFor(tray, settings, nowMs, std::nullopt));
  if (!created) return created;
  registration() = tray;
  return {};
}

void refreshTray(const Settings& settings, int64_t nowMs, Storage storage,
                 const std::optional<TrayDetails>& details) {
  TrayRegistration& tray = registration();
  if (!tray.built) return;
  tray.storage = storage;
  updateTray(lookFor(tray, settings, nowMs, details));
}
TrayDetails trayDetails(Files& files, const std::filesystem::path& dataDir, uint32_t dayStartHour,
                        const std::optional<Segment>& current, const AppNames& appDisplayName,
                        int64_t nowMs) {
  TrayDetails details;
  const DayWindow window = todayWindow(dayStartHour, nowMs);
  auto clipped = [&](int64_t start, int64_t end) {
    return std::max<int64_t>(0, std::min(end, window.endMs) - std::max(start, window.startMs));
  };
  RangeView stored = viewRange(files, dataDir, window.startMs, window.endMs);
  for (const Segment* segment : stored.segments) details.todayMs += clipped(segment->startMs, segment->endMs);
  if (current) {
    const Segment& live = *current;
    details.todayMs += clipped(live.startMs, live.endMs);
    std::string app(withoutExeSuffix(live.app));
    if (appDisplayName) {
      if (std::optional<std::string> name = appDisplayName(live.app); name && !name->empty()) app = *name;
    }
    details.activity = live.site && !live.site->empty() ? *live.site + " · " + app : app;
  }
  return details;
}

void setTrayState(SharedState* shared, const AppHooks* hooks) {
  registration().shared = shared;
  registration().hooks = hooks;
}

void postTrayRefresh(bool recording, std::optional<int64_t> pausedUntilMs, bool unsaved) {
  runOnMainThread([recording, pausedUntilMs, unsaved] {
    if (registration().shared) return refreshFromState();
    Settings settings;
    settings.recording = recording;
    settings.pausedUntilMs = pausedUntilMs;
    refreshTray(settings, systemNowMs(), unsaved ? Storage::kUnsaved : Storage::kSaved);
  });
}

void postTrayCannotSeeWindows(bool recording, std::optional<int64_t> pausedUntilMs, bool unsaved) {
  // Carried out on the main thread before the refresh posted next.
  runOnMainThread([] { registration().blind = true; });
  postTrayRefresh(recording, pausedUntilMs, unsaved);
}

void handleTrayMenu(SharedState& shared, const AppHooks& hooks, const TrayActions& actions,
                    std::string_view id) {
  if (id == "open") {
    if (actions.showWindow) actions.showWindow();
    return;
  }
  if (id == "quit") {
    quitStoringCurrent(shared, actions);
    return;
  }
  if (id != "pause" && id != "record") return;
  MutexLock lock(shared.mutex);
  const int64_t now = hooks.nowMs();
  const bool paused =
      shared.settings.recording && shared.settings.pausedUntilMs && now < *shared.settings.pausedUntilMs;
  if (id == "pause" && paused) {
    // While paused the entry reads "Resume (paused until ...)".
    shared.settings.pausedUntilMs.reset();
  } else if (id == "pause") {
    shared.settings.pausedUntilMs = now + kPauseMs;
    closeCurrent(shared);
  } else {
    const bool wasRecording = shared.settings.recording;
    shared.settings.recording = !wasRecording;
    shared.settings.pausedUntilMs.reset();
    if (wasRecording) closeCurrent(shared);
  }
  saveSettingsOf(shared);
  if (hooks.refreshTray) hooks.refreshTray(shared);
}

void quitStoringCurrent(SharedState& shared, const TrayActions& actions) {
  MutexLock lock(shared.mutex);
  closeCurrent(shared);
  if (actions.quit) actions.quit(0);
}

}  // namespace lumora
