// The pet file as the refresh loop reads it on every tick, with whatever bytes it holds: the reading
// must never crash and always gives one of the eight pets, the file's own id when its trimmed text is
// one (and the file is no larger than a pet file is), the fallback otherwise.
// fuzz-sources: src/app/settings.cpp src/app/cover_list.cpp
// fuzz-sources: src/util/json.cpp src/util/text.cpp src/util/paths.cpp
// fuzz-sources: src/platform/files.cpp src/platform/linux/files.cpp

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string>
#include <string_view>

#include "app/settings.h"
#include "fuzz_profile.h"
#include "util/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto& profile = kavel::fuzz::fuzz_profile();
  kavel::fuzz::write_profile_file(kavel::app::pet_path(profile).lexically_relative(profile), bytes);
  const std::string pet = kavel::app::read_pet(profile);
  const auto& ids = kavel::app::kPetIds;
  const std::string decoded = kavel::text::decode_utf8_lossy(bytes);
  const std::string_view own = kavel::text::trim(decoded);
  const bool known = bytes.size() <= kavel::app::kMaxPetFileBytes &&
                     std::find(std::begin(ids), std::end(ids), own) != std::end(ids);
  if (pet != (known ? own : kavel::app::kFallbackPet)) std::abort();
  return 0;
}
