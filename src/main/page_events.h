#pragma once
// Senders of events to the page, for the threads and services that emit them. They hold the application
// weakly: an event sent after the event loop has ended goes nowhere and keeps nothing alive.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "shell/shell.h"
#include "util/result.h"

namespace kavel::startup {

// For senders that have nothing to do about a failed send.
inline std::function<void(std::string_view, std::string)> page_events(std::weak_ptr<shell::App> app) {
  return [app = std::move(app)](std::string_view event, std::string payload) {
    if (auto live = app.lock()) (void)live->emit(event, std::move(payload));
  };
}

// For senders that want to know.
inline std::function<Status(std::string_view, std::string)> page_events_with_status(std::weak_ptr<shell::App> app) {
  return [app = std::move(app)](std::string_view event, std::string payload) -> Status {
    auto live = app.lock();
    if (!live) return make_error("the event loop has ended");
    return live->emit(event, std::move(payload));
  };
}

}  // namespace kavel::startup
