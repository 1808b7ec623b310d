/*
 * Turns foreground changes into "foreground" events for the page. The hook thread runs a platform
 * ForegroundSource. Its callback resolves the owner process to an executable name and label
 * through ExecutableLookups, caches labels by full image path in LabelCache, and sends the
 * serialised CoverApp through EmitterCell. One static ForegroundHook ties these together and is
 * shared with the detached thread.
 */
#include "app/foreground_hook.h"

#include <cstdio>
#include <filesystem>

#include "platform/threads.h"
#include "util/paths.h"

namespace kavel::app {

std::optional<std::string> exe_from_image_path(std::string_view image_path) {
  const std::string name = path_to_utf8(path_from_utf8(image_path).filename());
  // A path that ends in a separator, ".", or ".." gives no usable file name.
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  std::string exe = normalize_exe(name);
  if (exe.empty()) return std::nullopt;
  return exe;
}

std::string label_from_description(const std::optional<std::string>& description, std::string_view exe) {
  // An absent description and a description of only white space both fall back to label_from_exe.
  std::string label = description ? clean_app_label(*description) : std::string();
  if (label.empty()) label = label_from_exe(exe);
  return label;
}

std::optional<std::string> LabelCache::find(const std::string& image_path) const {
  std::lock_guard lock(mutex_);
  const auto it = labels_.find(image_path);
  if (it == labels_.end()) return std::nullopt;
  return it->second;
}

void LabelCache::store(const std::string& image_path, const std::string& label) {
  std::lock_guard lock(mutex_);
  labels_.insert_or_assign(image_path, label);
}

void EmitterCell::set(Emitter emitter) {
  // The shared pointer is built before the lock is taken. When an emitter is already set, this one
  // is dropped.
  auto shared = std::make_shared<const Emitter>(std::move(emitter));
  std::lock_guard lock(mutex_);
  if (!emitter_) emitter_ = std::move(shared);
}

void EmitterCell::emit(std::string_view event, std::string payload_json) const {
  std::shared_ptr<const Emitter> emitter;
  {
    std::lock_guard lock(mutex_);
    // The pointer is copied under the lock and called outside it, so a slow emitter blocks neither
    // set nor other emits, and it stays alive for the call.
    emitter = emitter_;
  }
  // An empty std::function is skipped rather than called.
  if (emitter && *emitter) (*emitter)(event, std::move(payload_json));
}

std::optional<CoverApp> foreground_app(platform::ProcessId owner, LabelCache& labels,
                                       const ExecutableLookups& lookups) {
  const std::optional<std::string> image_path = lookups.image_path(owner);
  if (!image_path || image_path->empty()) return std::nullopt;
  std::optional<std::string> exe = exe_from_image_path(*image_path);
  if (!exe) return std::nullopt;
  // The key is the full path, so the same executable name in two folders gets two cache entries.
  if (std::optional<std::string> cached = labels.find(*image_path)) {
    return CoverApp{std::move(*exe), std::move(*cached)};
  }
  // Read without the cache locked: a version resource is a file read.
  std::string label = label_from_description(lookups.file_description(*image_path), *exe);
  // When two lookups miss on the same path, both read the file and insert_or_assign keeps the
  // later label.
  labels.store(*image_path, label);
  return CoverApp{std::move(*exe), std::move(label)};
}

void on_foreground_event(ForegroundHook& hook, std::optional<platform::ProcessId> owner) noexcept {
  try {
    const std::optional<CoverApp> app = owner ? foreground_app(*owner, hook.labels, hook.lookups) : std::nullopt;
    // No owner, or an executable that cannot be read, still sends an event, carrying an empty
    // CoverApp.
    hook.emitter.emit("foreground", serialize_cover_app(app.value_or(CoverApp{})));
  } catch (...) {
    // Out of memory while building one event: that change goes untold, the hook carries on.
  }
}

void foreground_hook_thread(ForegroundHook& hook, platform::ForegroundSource& source) {
  const platform::ForegroundEnd end =
      source.run([&hook](std::optional<platform::ProcessId> owner) { on_foreground_event(hook, owner); });
  // Any other way the source ends passes without a message.
  if (end == platform::ForegroundEnd::unavailable) {
    std::fputs("glimmerdeck: could not install the foreground hook; the cover list is off\n", stderr);
  }
}

Status spawn_foreground_hook(Emitter emitter) {
  // Shared with the detached thread, so that it outlives the end of main.
  static const std::shared_ptr<ForegroundHook> hook = std::make_shared<ForegroundHook>();
  // On a second call this emitter is dropped, but another thread is started on the same hook.
  hook->emitter.set(std::move(emitter));
  // The source is owned by the thread's lambda and lives as long as that thread.
  auto source = std::make_shared<platform::ForegroundSource>();
  const Status started = platform::spawn_detached_thread(
      "foreground-hook", [hook = hook, source] { foreground_hook_thread(*hook, *source); });
  if (!started) {
    return make_error("failed to spawn thread");
  }
  return Status::success();
}

}  // namespace kavel::app
