#pragma once
// The notch page (the files of ui/), compiled into the program.

#include "shell/assets.h"

namespace kavel::shell {

const EmbeddedAssets& page_assets();

}  // namespace kavel::shell
