// The cover list as the page or a hand-edited settings file gives it: entries cut at each byte 0x1E,
// each entry's executable name and label split at the first 0x1F. Normalising must never crash and
// must give the list its shape: at most 32 entries, each executable name unique, non-empty and already
// in its normalised form, each label non-empty, both whole UTF-8; normalising again keeps the same
// executables in the same order, and an entry written as JSON reads back the same.
// fuzz-sources: src/app/cover_list.cpp src/util/json.cpp src/util/text.cpp

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/cover_list.h"
#include "fuzz_profile.h"
#include "util/json.h"
#include "util/text.h"

namespace {

using kavel::app::CoverApp;

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<CoverApp> given;
  for (const std::string_view entry : kavel::fuzz::pieces(input, 64)) {
    const std::size_t split = entry.find('\x1f');
    // Texts reach the list through JSON, so they are whole UTF-8.
    given.push_back({kavel::text::decode_utf8_lossy(entry.substr(0, split)),
                     split == std::string_view::npos ? "" : kavel::text::decode_utf8_lossy(entry.substr(split + 1))});
  }
  const std::vector<CoverApp> list = kavel::app::normalize_cover_apps(given);
  check(list.size() <= kavel::app::kMaxCoverApps);
  std::set<std::string> seen;
  for (const CoverApp& app : list) {
    check(!app.exe.empty() && seen.insert(app.exe).second);
    check(kavel::app::normalize_exe(app.exe) == app.exe);
    check(!app.label.empty());
    check(kavel::text::is_valid_utf8(app.exe) && kavel::text::is_valid_utf8(app.label));
    const auto back = kavel::json::parse(kavel::app::serialize_cover_app(app));
    check(back && kavel::json::get_string(*back, "exe") == app.exe &&
          kavel::json::get_string(*back, "label") == app.label);
  }
  const std::vector<CoverApp> again = kavel::app::normalize_cover_apps(list);
  check(again.size() == list.size());
  for (std::size_t i = 0; i < list.size(); ++i) check(again[i].exe == list[i].exe);
  for (const CoverApp& app : given) {
    (void)kavel::app::clean_app_label(app.label);
    (void)kavel::app::label_from_exe(app.exe);
  }
  return 0;
}
