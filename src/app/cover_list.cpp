/*
 * Normalises the cover list and holds the process-wide copy behind a mutex. normalize_cover_apps
 * keeps the input order, drops entries whose executable name is empty once trimmed and
 * lower-cased, drops later duplicates, stops at kMaxCoverApps and fills empty labels from the
 * executable name. CoverList swaps the whole list in with replace and hands out copies with
 * snapshot. is_listed normalises its query the same way.
 */
#include "app/cover_list.h"

#include <algorithm>

#include "util/json.h"
#include "util/text.h"

namespace kavel::app {

std::string normalize_exe(std::string_view exe) { return text::ascii_lower(text::trim(exe)); }

std::string clean_app_label(std::string_view label) {
  std::string joined;
  for (std::string_view word : text::split_white_space(label)) {
    if (!joined.empty()) joined.push_back(' ');
    joined.append(word);
  }
  // Labels within the limit come back joined, e.g. "  My   App " becomes "My App".
  if (text::char_count(joined) <= kMaxLabelChars) return joined;
  // A 50-character label keeps its first 39 characters and loses any space the cut leaves at its
  // end, then gets one character appended, so the result is at most 40.
  std::string cut(text::trim_end(text::take_chars(joined, kMaxLabelChars - 1)));
  cut += "\xE2\x80\xA6";
  return cut;
}

std::string label_from_exe(std::string_view exe) {
  const std::string_view trimmed = text::trim(exe);
  std::string_view stem = trimmed;
  if (stem.size() >= 4 && text::ends_with(stem, ".exe")) stem.remove_suffix(4);
  // For a name that is only ".exe" the stem is empty, so the trimmed input is returned rather than
  // an empty label.
  if (stem.empty()) return std::string(trimmed);
  const std::string_view first = text::take_chars(stem, 1);
  return text::to_upper(first) + std::string(stem.substr(first.size()));
}

std::vector<CoverApp> normalize_cover_apps(const std::vector<CoverApp>& apps) {
  std::vector<CoverApp> out;
  for (const CoverApp& app : apps) {
    // The cap is checked before each entry, so input past the 32nd kept entry is ignored.
    if (out.size() >= kMaxCoverApps) break;
    std::string exe = normalize_exe(app.exe);
    if (exe.empty()) continue;
    // The first occurrence wins; a later duplicate's label is discarded.
    if (std::any_of(out.begin(), out.end(), [&](const CoverApp& kept) { return kept.exe == exe; })) continue;
    std::string label = clean_app_label(app.label);
    if (label.empty()) label = label_from_exe(exe);
    out.push_back(CoverApp{std::move(exe), std::move(label)});
  }
  return out;
}

std::string serialize_cover_app(const CoverApp& app) {
  json::Writer w;
  w.begin_object().field("exe", app.exe).field("label", app.label).end_object();
  return w.take();
}

void CoverList::replace(std::vector<CoverApp> normalized) {
  std::lock_guard lock(mutex_);
  apps_ = std::move(normalized);
}

std::vector<CoverApp> CoverList::snapshot() const {
  std::lock_guard lock(mutex_);
  return apps_;
}

bool CoverList::is_listed(std::string_view exe) const {
  const std::string key = normalize_exe(exe);
  // An empty name never matches, and the lock is not taken for it.
  if (key.empty()) return false;
  std::lock_guard lock(mutex_);
  return std::any_of(apps_.begin(), apps_.end(), [&](const CoverApp& app) { return app.exe == key; });
}

CoverList& cover_list() {
  static CoverList list;
  return list;
}

std::atomic<bool>& standing_aside() {
  static std::atomic<bool> flag{false};
  return flag;
}

}  // namespace kavel::app
