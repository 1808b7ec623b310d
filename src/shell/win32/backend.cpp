// The shell on Windows. The WebView2 web view is not part of this build yet, so the application context cannot
// be created and the program ends through that path; the window operations (window.h) stand ready for it.

#include "shell/shell.h"

namespace kavel::shell {
namespace {

constexpr char kNoWebView[] =
    "failed to create the application context: this build of glimmerdeck has no web view (WebView2 is not built in "
    "yet)";

}  // namespace

Status web_view_available() { return make_error(kNoWebView); }

Result<int> run(AppContext, StateStore, CommandHandler, SetupHook) { return make_error(kNoWebView); }

}  // namespace kavel::shell
