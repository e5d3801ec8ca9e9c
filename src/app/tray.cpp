#include "app/tray.h"

#include "app/commands.h"
#include "util/local_time.h"

namespace lumora {
namespace {

constexpr int64_t kPauseMs = 3600000;

// The tray exists only on the main thread, so this needs no lock.
struct TrayRegistration {
  bool built = false;
  Language language = Language::kEnglish;
  Storage storage = Storage::kSaved;
};
TrayRegistration& registration() {
  static TrayRegistration tray;
  return tray;
}

// The look of the settings, with the tooltip's note when nothing can be saved.
TrayLook lookFor(const TrayRegistration& tray, const Settings& settings, int64_t nowMs) {
  TrayLook look = trayLook(tray.language, settings.recording, settings.pausedUntilMs, nowMs);
  if (tray.storage == Storage::kUnsaved)
    look.tooltip += "\n" + std::string(trayText(tray.language, "unsaved"));
  return look;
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

TrayLook trayLook(Language language, bool recording, std::optional<int64_t> pausedUntilMs, int64_t nowMs) {
  const bool paused = pausedUntilMs && nowMs < *pausedUntilMs;
  const bool live = recording && !paused;
  std::string_view key = live ? "on" : recording ? "paused" : "off";
  return TrayLook{recording, live, std::string(trayText(language, key))};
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
  TrayRegistration tray{true, language, storage};
  Result<void> created =
      createTray(trayMenu(language), *icon, fadedCopy(*icon), lookFor(tray, settings, nowMs));
  if (!created) return created;
  registration() = tray;
  return {};
}

void refreshTray(const Settings& settings, int64_t nowMs, Storage storage) {
  TrayRegistration& tray = registration();
  if (!tray.built) return;
  tray.storage = storage;
  updateTray(lookFor(tray, settings, nowMs));
}

void postTrayRefresh(bool recording, std::optional<int64_t> pausedUntilMs, bool unsaved) {
  runOnMainThread([recording, pausedUntilMs, unsaved] {
    Settings settings;
    settings.recording = recording;
    settings.pausedUntilMs = pausedUntilMs;
    refreshTray(settings, systemNowMs(), unsaved ? Storage::kUnsaved : Storage::kSaved);
  });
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
  if (id == "pause") {
    shared.settings.pausedUntilMs = hooks.nowMs() + kPauseMs;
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
