#pragma once
// The tiny page of tests/shell/page, embedded like the real one.

#include "shell/assets.h"

namespace kavel::shell::testing {
const EmbeddedAssets& test_page_assets();
}
