#pragma once
// The WebKitGTK shell is a module of the program's own, kept beside the executable: its file and the two
// entries it exports. Loaded when the notch starts (and for the one message box, which must share the
// shell's toolkit), never before.

namespace kavel::platform::linux_os {

inline constexpr char kGtkModuleFile[] = "glimmerdeck-gtk.so";
// `const kavel::shell::gtk::ModuleTable* ()`: the shell's entries.
inline constexpr char kGtkShellSymbol[] = "kavel_gtk_shell";
// `void (const char* caption, const char* text)`: the message box, on the shell's main thread.
inline constexpr char kGtkMessageBoxSymbol[] = "kavel_gtk_message_box";
using GtkMessageBoxEntry = void (*)(const char* caption, const char* text);

}  // namespace kavel::platform::linux_os
