#pragma once
// Kavel's application context: the one notch window "main", the page's security policy, the window icon and
// the embedded page, as the shell is run with them.

#include <cstddef>

#include "shell/shell.h"

namespace kavel::shell {

inline constexpr char kMainWindowLabel[] = "main";
inline constexpr char kNotchTitle[] = "Kavel";
inline constexpr char kAppIdentifier[] = "dev.quillmoore.windows";
inline constexpr char kAppVersion[] = "0.2.0";
inline constexpr char kProgramName[] = "glimmerdeck";
// Scripts only from the page's own files; inline style, since the page sets style properties as it runs;
// images from the page and from data URLs; no connections (the bridge is not one).
inline constexpr char kContentSecurityPolicy[] =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; connect-src ipc:";
inline constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

// The context with the given page. Fails when this build has no web view, or the version does not parse.
Result<AppContext> build_app_context(const EmbeddedAssets& assets);

// The same, built on a thread of its own with an 8 MiB stack that has ended when this returns. Fails with
// "unable to create thread with 8MiB stack: <system text>" when that thread cannot be started.
Result<AppContext> build_app_context_on_own_thread(const EmbeddedAssets& assets);

// The 32 x 32 window icon.
WindowIcon window_icon();

// The notch's silhouette filling a window of this size, as the page draws it at rest: full width along the
// top edge, concave fillets leaving it, walls leaning inward, rounded bottom corners. A pixel belongs to it
// when its centre lies inside.
std::vector<RowSpan> notch_outline(std::uint32_t width, std::uint32_t height);

}  // namespace kavel::shell
