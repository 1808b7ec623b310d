#pragma once
// The foreground hook: tells the page which application has just come to the front ("foreground"
// event, a CoverApp), so that the page can ask for the notch to stand aside for a listed one.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/cover_list.h"
#include "platform/foreground.h"
#include "util/result.h"

namespace kavel::app {

// Sends an event to the page: its name and its payload as compact JSON. Failures are the sender's own
// business; it must not throw.
using Emitter = std::function<void(std::string_view event, std::string payload_json)>;

// The executable file name of an image path: its last component, trimmed, A-Z lower-cased; nothing
// when the path has no last component or that leaves nothing.
std::optional<std::string> exe_from_image_path(std::string_view image_path);

// The display label of an executable: its file description cleaned, or, when that leaves nothing or
// there is none, a name made from the executable file name.
std::string label_from_description(const std::optional<std::string>& description, std::string_view exe);

// Labels by full image path. Entries are added the first time an executable comes to the front and
// kept for the life of the process: reading a version resource on every switch would cost a file read.
class LabelCache {
 public:
  std::optional<std::string> find(const std::string& image_path) const;
  void store(const std::string& image_path, const std::string& label);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string> labels_;
};

// Set once: the first emitter given is kept and later ones are dropped. Until it is set, events are
// not sent.
class EmitterCell {
 public:
  void set(Emitter emitter);
  void emit(std::string_view event, std::string payload_json) const;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const Emitter> emitter_;
};

// What the system is asked about the process in front; the platform's answers unless replaced.
struct ExecutableLookups {
  std::function<std::optional<std::string>(platform::ProcessId)> image_path = platform::process_image_path;
  std::function<std::optional<std::string>(std::string_view)> file_description = platform::file_description;
};

// Everything the hook's callback works with. The program has one for its whole life.
struct ForegroundHook {
  LabelCache labels;
  EmitterCell emitter;
  ExecutableLookups lookups;
};

// The application a window of `owner` belongs to; nothing when its image path cannot be read or names
// no file. The label comes from the cache, else from the file, and is then cached.
std::optional<CoverApp> foreground_app(platform::ProcessId owner, LabelCache& labels,
                                       const ExecutableLookups& lookups);

// A window of `owner` came to the front: "foreground" goes to the page with its CoverApp, whether or
// not it is on the cover list (the page decides). An application that cannot be named (no owner, or an
// owner whose executable cannot be read) goes as a CoverApp with an empty `exe` and `label`: it is on
// no cover list, and the page must stop counting the application before it as the one in front.
void on_foreground_event(ForegroundHook& hook, std::optional<platform::ProcessId> owner) noexcept;

// The hook thread's body: runs the source until its loop ends. Without a source it says so on standard
// error and ends: the program goes on without "foreground" events.
void foreground_hook_thread(ForegroundHook& hook, platform::ForegroundSource& source);

// Sets the process-wide hook's emitter (dropped when one is set already) and starts the detached hook
// thread, which runs for the life of the process. Called once, after the cover list is installed.
// Fails with "failed to spawn thread" when the thread cannot be started.
Status spawn_foreground_hook(Emitter emitter);

}  // namespace kavel::app
