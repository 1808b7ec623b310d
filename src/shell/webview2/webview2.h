/*
 * Declares, by hand, the WebView2 COM interfaces that runtime objects expose and the handler
 * interfaces this program implements, as abstract structs whose vtables line up slot for slot with
 * the runtime's. A runtime object is reached through a pointer to one of these structs and called
 * by slot position. A handler is a class of ours deriving from a handler struct; the runtime calls
 * its Invoke. Extended interfaces derive from their base, so their new slots follow the base's
 * last one; they are reached by QueryInterface with the matching id below. The static_asserts pin
 * the value types' sizes and offsets, and they check that each interface is a bare vtable pointer.
 */
#pragma once
// The WebView2 interfaces this program calls and the handlers it implements, declared here from their
// published interface ids and vtable layouts (release SDK 1.0.1072 onwards: the ids, slot order and
// parameter types are the same in every release since).
//
// Rules the declarations keep, because the runtime reads our objects and we read its objects through raw
// vtables:
//   - methods in exact slot order; slots this program never calls are held by placeholders, so that every
//     later slot keeps its number;
//   - no virtual destructor (g++ would put two destructor entries into the vtable), no overloads, no data;
//   - BOOL, never bool; RECT and COREWEBVIEW2_COLOR passed by value; no method returns a struct.
// The slot numbers are checked by a test against these declarations.

#include <windows.h>
#include <objidl.h>
#include <unknwn.h>

#include <cstddef>
#include <cstdint>

namespace kavel::shell::webview2 {

// COM interfaces have no destructor in the vtable, by design; objects are released, never deleted.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// ---- Plain types ----

struct COREWEBVIEW2_COLOR {
  // Field order is alpha first, then red, green and blue, one byte each, so the four bytes passed
  // by value to put_DefaultBackgroundColor are in the order the runtime reads them.
  BYTE A;
  BYTE R;
  BYTE G;
  BYTE B;
};
// Four bytes with no padding, so passing the color by value hands the runtime exactly these bytes
// and nothing more.
static_assert(sizeof(COREWEBVIEW2_COLOR) == 4);
static_assert(offsetof(COREWEBVIEW2_COLOR, A) == 0 && offsetof(COREWEBVIEW2_COLOR, R) == 1 &&
              offsetof(COREWEBVIEW2_COLOR, G) == 2 && offsetof(COREWEBVIEW2_COLOR, B) == 3);

// Written by each add_* method and passed back by value to the matching remove_* method to
// unregister that one handler.
struct EventRegistrationToken {
  std::int64_t value;
};
// One 64-bit field at offset zero, so the token has the same width by value as the runtime's own.
static_assert(sizeof(EventRegistrationToken) == 8 && offsetof(EventRegistrationToken, value) == 0);

// Only the values this program uses are listed. The underlying type is fixed at 32 bits so the
// by-value argument to the filter methods has the width the runtime expects.
enum COREWEBVIEW2_WEB_RESOURCE_CONTEXT : std::int32_t {
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL = 0,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT = 1,
};
// Checks that the fixed underlying type really gives a 4-byte argument.
static_assert(sizeof(COREWEBVIEW2_WEB_RESOURCE_CONTEXT) == 4);

// Which of the runtime's processes failed. After the browser process the web view is closed for good; after the
// page's own process (gone or hanging) a reload brings the page back; the others recover by themselves.
enum COREWEBVIEW2_PROCESS_FAILED_KIND : std::int32_t {
  // Every value is written out because get_ProcessFailedKind stores the runtime's integer straight
  // into this enum, so the numbers must match the runtime's, not the declaration order.
  COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED = 0,
  COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED = 1,
  COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE = 2,
  COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED = 3,
  COREWEBVIEW2_PROCESS_FAILED_KIND_UTILITY_PROCESS_EXITED = 4,
  COREWEBVIEW2_PROCESS_FAILED_KIND_SANDBOX_HELPER_PROCESS_EXITED = 5,
  COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED = 6,
  COREWEBVIEW2_PROCESS_FAILED_KIND_PPAPI_PLUGIN_PROCESS_EXITED = 7,
  COREWEBVIEW2_PROCESS_FAILED_KIND_PPAPI_BROKER_PROCESS_EXITED = 8,
  COREWEBVIEW2_PROCESS_FAILED_KIND_UNKNOWN_PROCESS_EXITED = 9,
};
static_assert(sizeof(COREWEBVIEW2_PROCESS_FAILED_KIND) == 4);

// Passed to MoveFocus. PROGRAMMATIC gives the web view focus as it is, while NEXT and PREVIOUS
// enter it as tab or shift-tab traversal would.
enum COREWEBVIEW2_MOVE_FOCUS_REASON : std::int32_t {
  COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC = 0,
  COREWEBVIEW2_MOVE_FOCUS_REASON_NEXT = 1,
  COREWEBVIEW2_MOVE_FOCUS_REASON_PREVIOUS = 2,
};
static_assert(sizeof(COREWEBVIEW2_MOVE_FOCUS_REASON) == 4);

// The runtime kinds of the runtime's own entry point: the installed (Evergreen) runtime, or a fixed-version
// copy in a folder of the application's choosing.
enum class RuntimeType : std::int32_t { installed = 0, fixed_version = 1 };
// Passed as the second argument of the runtime's internal entry point. It must stay 4 bytes to
// match the parameter width.
static_assert(sizeof(RuntimeType) == 4);

// These Windows types appear by value or through pointers in the vtables. For example, put_Bounds
// takes a 16-byte RECT by value with left, top, right and bottom at offsets 0, 4, 8 and 12, and
// any other layout would shift every coordinate.
static_assert(sizeof(BOOL) == 4 && sizeof(HRESULT) == 4 && sizeof(RECT) == 16 && sizeof(WCHAR) == 2);
static_assert(offsetof(RECT, left) == 0 && offsetof(RECT, top) == 4 && offsetof(RECT, right) == 8 &&
              offsetof(RECT, bottom) == 12);

// A slot this program never calls. Its body only fills the vtable of our own objects; a runtime object's
// slot is never reached through it.
#define KAVEL_WV2_UNUSED(n) \
  virtual HRESULT STDMETHODCALLTYPE unused_slot_##n() { return E_NOTIMPL; }

// Forward declarations let handlers and runtime interfaces name each other before either is
// defined. Only pointers to them are used until their definitions follow.
struct ICoreWebView2;
struct ICoreWebView2Controller;
struct ICoreWebView2Environment;
struct ICoreWebView2Settings;
struct ICoreWebView2WebResourceResponse;

// ---- Handlers (our objects; each IUnknown plus Invoke at slot 3) ----

struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler : IUnknown {
  // The runtime calls this once when environment creation finishes, with its result in errorCode.
  // Under the COM rule for in-parameters, the environment pointer is lent for the call, so a
  // handler that keeps it must AddRef it first.
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT errorCode, ICoreWebView2Environment* createdEnvironment) = 0;
};
// Completes CreateCoreWebView2Controller in the same way: the result arrives in errorCode, and the
// controller pointer is lent only for the duration of the call.
struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandler : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT errorCode, ICoreWebView2Controller* createdController) = 0;
};
// Each event's args type is only forward-declared before its handler, because Invoke takes it by
// pointer; the full declaration comes with the runtime objects.
struct ICoreWebView2WebMessageReceivedEventArgs;
struct ICoreWebView2WebMessageReceivedEventHandler : IUnknown {
  // Registered through add_WebMessageReceived. The runtime calls it for each message the page
  // posts, and args carries the message and its source.
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2WebMessageReceivedEventArgs* args) = 0;
};
struct ICoreWebView2WebResourceRequestedEventArgs;
struct ICoreWebView2WebResourceRequestedEventHandler : IUnknown {
  // Called for each request that matches a filter added with AddWebResourceRequestedFilter. The
  // handler answers by setting a response on args.
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2WebResourceRequestedEventArgs* args) = 0;
};
struct ICoreWebView2NavigationStartingEventArgs;
struct ICoreWebView2NavigationStartingEventHandler : IUnknown {
  // Called before each navigation. Calling put_Cancel(TRUE) on args stops that navigation.
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2NavigationStartingEventArgs* args) = 0;
};
struct ICoreWebView2NewWindowRequestedEventArgs;
struct ICoreWebView2NewWindowRequestedEventHandler : IUnknown {
  // Called when the page asks for a new window. Calling put_Handled(TRUE) on args stops the
  // runtime from opening one of its own.
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2NewWindowRequestedEventArgs* args) = 0;
};
struct ICoreWebView2ProcessFailedEventArgs;
struct ICoreWebView2ProcessFailedEventHandler : IUnknown {
  // Called when one of the runtime's processes fails. args tells which kind of process failed, and
  // that decides whether a reload can help.
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2ProcessFailedEventArgs* args) = 0;
};
struct ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler : IUnknown {
  // id names the added script; passing it to RemoveScriptToExecuteOnDocumentCreated removes it
  // again.
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT errorCode, LPCWSTR id) = 0;
};
struct ICoreWebView2ExecuteScriptCompletedHandler : IUnknown {
  // The script's result arrives serialised as JSON text, and errorCode tells whether the script
  // could be run.
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT errorCode, LPCWSTR resultObjectAsJson) = 0;
};

// ---- Runtime objects ----

struct ICoreWebView2Environment : IUnknown {
  // Creates the web view inside parentWindow. The call returns at once, and the controller arrives
  // later through the handler.
  virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parentWindow, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) = 0;             // 3
  // Builds the response a WebResourceRequested handler hands back through put_Response. headers is
  // a single string of header lines, and content may be the stream holding the body.
  virtual HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int statusCode, LPCWSTR reasonPhrase,
                                                              LPCWSTR headers,
                                                              ICoreWebView2WebResourceResponse** response) = 0;  // 4
  // The version string is allocated by the runtime; under the usual WebView2 rule for LPWSTR
  // out-parameters the caller frees it with CoTaskMemFree.
  virtual HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* versionInfo) = 0;                        // 5
};

// The controller owns the web view's window: its visibility, bounds, focus and lifetime, with the
// page itself reached through get_CoreWebView2.
struct ICoreWebView2Controller : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* isVisible) = 0;  // 3
  virtual HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL isVisible) = 0;   // 4
  virtual HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) = 0;        // 5
  // Takes the rectangle by value, in the parent window's client coordinates.
  virtual HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) = 0;         // 6
  // Slots 7 to 11 are never called and are held only so that MoveFocus keeps slot 12.
  KAVEL_WV2_UNUSED(7)
  KAVEL_WV2_UNUSED(8)
  KAVEL_WV2_UNUSED(9)
  KAVEL_WV2_UNUSED(10)
  KAVEL_WV2_UNUSED(11)
  virtual HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) = 0;  // 12
  // Slots 13 to 22 are placeholders, so the last three methods land on 23, 24 and 25.
  KAVEL_WV2_UNUSED(13)
  KAVEL_WV2_UNUSED(14)
  KAVEL_WV2_UNUSED(15)
  KAVEL_WV2_UNUSED(16)
  KAVEL_WV2_UNUSED(17)
  KAVEL_WV2_UNUSED(18)
  KAVEL_WV2_UNUSED(19)
  KAVEL_WV2_UNUSED(20)
  KAVEL_WV2_UNUSED(21)
  KAVEL_WV2_UNUSED(22)
  virtual HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() = 0;        // 23
  // Closes the web view and its browser processes; the controller is not usable for anything else
  // after this.
  virtual HRESULT STDMETHODCALLTYPE Close() = 0;                                    // 24
  // Writes a new reference to the page's interface, which the caller releases under the COM rule
  // for out-parameters.
  virtual HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** coreWebView2) = 0;  // 25
};

// Deriving from the base puts the two colour methods at slots 26 and 27, right after
// get_CoreWebView2. A pointer to this interface comes from QueryInterface with
// IID_ICoreWebView2Controller2 on the controller.
struct ICoreWebView2Controller2 : ICoreWebView2Controller {
  virtual HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(COREWEBVIEW2_COLOR* value) = 0;  // 26
  virtual HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR value) = 0;   // 27
};

// The page's interface: navigation, scripts, web messages, resource interception and events, each
// event as an add/remove pair with a token.
struct ICoreWebView2 : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) = 0;  // 3
  virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) = 0;                         // 4
  // Starts navigating to an absolute URI; the NavigationStarting handlers run before it proceeds.
  virtual HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) = 0;                           // 5
  virtual HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR htmlContent) = 0;           // 6
  virtual HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* eventHandler,
                                                           EventRegistrationToken* token) = 0;  // 7
  virtual HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken token) = 0;  // 8
  // Slots 9 to 24 cover events and methods never called, so that add_ProcessFailed stays at 25.
  KAVEL_WV2_UNUSED(9)
  KAVEL_WV2_UNUSED(10)
  KAVEL_WV2_UNUSED(11)
  KAVEL_WV2_UNUSED(12)
  KAVEL_WV2_UNUSED(13)
  KAVEL_WV2_UNUSED(14)
  KAVEL_WV2_UNUSED(15)
  KAVEL_WV2_UNUSED(16)
  KAVEL_WV2_UNUSED(17)
  KAVEL_WV2_UNUSED(18)
  KAVEL_WV2_UNUSED(19)
  KAVEL_WV2_UNUSED(20)
  KAVEL_WV2_UNUSED(21)
  KAVEL_WV2_UNUSED(22)
  KAVEL_WV2_UNUSED(23)
  KAVEL_WV2_UNUSED(24)
  virtual HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* eventHandler,
                                                      EventRegistrationToken* token) = 0;  // 25
  virtual HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventRegistrationToken token) = 0;  // 26
  // The script runs in every document created after this call, before that document's own scripts.
  // Its id arrives through the handler.
  virtual HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR javaScript, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) = 0;  // 27
  virtual HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) = 0;              // 28
  // Runs the script in the current document. The handler gets its result as JSON.
  virtual HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR javaScript,
                                                  ICoreWebView2ExecuteScriptCompletedHandler* handler) = 0;  // 29
  // A single placeholder fills slot 30 so that Reload sits at 31.
  KAVEL_WV2_UNUSED(30)
  virtual HRESULT STDMETHODCALLTYPE Reload() = 0;  // 31
  // The page receives the JSON as a parsed value, whereas PostWebMessageAsString delivers the text
  // as a plain string.
  virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR webMessageAsJson) = 0;      // 32
  virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR webMessageAsString) = 0;  // 33
  virtual HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                                                           EventRegistrationToken* token) = 0;  // 34
  virtual HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken token) = 0;  // 35
  // Slots 36 to 43 are placeholders before add_NewWindowRequested at 44.
  KAVEL_WV2_UNUSED(36)
  KAVEL_WV2_UNUSED(37)
  KAVEL_WV2_UNUSED(38)
  KAVEL_WV2_UNUSED(39)
  KAVEL_WV2_UNUSED(40)
  KAVEL_WV2_UNUSED(41)
  KAVEL_WV2_UNUSED(42)
  KAVEL_WV2_UNUSED(43)
  virtual HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* eventHandler,
                                                           EventRegistrationToken* token) = 0;  // 44
  virtual HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken token) = 0;  // 45
  // Slots 46 to 54 are placeholders before the resource-request event at 55.
  KAVEL_WV2_UNUSED(46)
  KAVEL_WV2_UNUSED(47)
  KAVEL_WV2_UNUSED(48)
  KAVEL_WV2_UNUSED(49)
  KAVEL_WV2_UNUSED(50)
  KAVEL_WV2_UNUSED(51)
  KAVEL_WV2_UNUSED(52)
  KAVEL_WV2_UNUSED(53)
  KAVEL_WV2_UNUSED(54)
  virtual HRESULT STDMETHODCALLTYPE add_WebResourceRequested(
      ICoreWebView2WebResourceRequestedEventHandler* eventHandler, EventRegistrationToken* token) = 0;  // 55
  virtual HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(EventRegistrationToken token) = 0;   // 56
  // WebResourceRequested fires only for requests that match at least one such filter. The filter
  // is a URI pattern plus the kind of resource; the remove method takes the same pair that was
  // added.
  virtual HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(
      const LPCWSTR uri, const COREWEBVIEW2_WEB_RESOURCE_CONTEXT resourceContext) = 0;  // 57
  virtual HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilter(
      const LPCWSTR uri, const COREWEBVIEW2_WEB_RESOURCE_CONTEXT resourceContext) = 0;  // 58
};

// Getters and setters alternate from slot 3 to slot 20 with no gaps, so no placeholders are needed
// here.
struct ICoreWebView2Settings : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_IsScriptEnabled(BOOL* value) = 0;                // 3
  virtual HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL value) = 0;                 // 4
  virtual HRESULT STDMETHODCALLTYPE get_IsWebMessageEnabled(BOOL* value) = 0;            // 5
  virtual HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL value) = 0;             // 6
  virtual HRESULT STDMETHODCALLTYPE get_AreDefaultScriptDialogsEnabled(BOOL* value) = 0;  // 7
  virtual HRESULT STDMETHODCALLTYPE put_AreDefaultScriptDialogsEnabled(BOOL value) = 0;   // 8
  virtual HRESULT STDMETHODCALLTYPE get_IsStatusBarEnabled(BOOL* value) = 0;             // 9
  virtual HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL value) = 0;              // 10
  virtual HRESULT STDMETHODCALLTYPE get_AreDevToolsEnabled(BOOL* value) = 0;             // 11
  virtual HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL value) = 0;              // 12
  virtual HRESULT STDMETHODCALLTYPE get_AreDefaultContextMenusEnabled(BOOL* value) = 0;  // 13
  virtual HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL value) = 0;   // 14
  virtual HRESULT STDMETHODCALLTYPE get_AreHostObjectsAllowed(BOOL* value) = 0;          // 15
  virtual HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL value) = 0;           // 16
  virtual HRESULT STDMETHODCALLTYPE get_IsZoomControlEnabled(BOOL* value) = 0;           // 17
  virtual HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL value) = 0;            // 18
  virtual HRESULT STDMETHODCALLTYPE get_IsBuiltInErrorPageEnabled(BOOL* value) = 0;      // 19
  virtual HRESULT STDMETHODCALLTYPE put_IsBuiltInErrorPageEnabled(BOOL value) = 0;       // 20
};

// Reached by QueryInterface; older runtimes lack it. Slots 21 to 23 belong to the second version and the
// third's getter.
struct ICoreWebView2Settings3 : ICoreWebView2Settings {
  KAVEL_WV2_UNUSED(21)
  KAVEL_WV2_UNUSED(22)
  KAVEL_WV2_UNUSED(23)
  virtual HRESULT STDMETHODCALLTYPE put_AreBrowserAcceleratorKeysEnabled(BOOL value) = 0;  // 24
};

// get_Source gives the URI of the document that posted the message. TryGetWebMessageAsString fails
// when the page posted something other than a string, while get_WebMessageAsJson works for any
// message.
struct ICoreWebView2WebMessageReceivedEventArgs : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) = 0;                      // 3
  virtual HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* webMessageAsJson) = 0;  // 4
  virtual HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* webMessageAsString) = 0;  // 5
};

// Slot 4 is a placeholder between the URI getter and the method getter.
struct ICoreWebView2WebResourceRequest : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;  // 3
  KAVEL_WV2_UNUSED(4)
  virtual HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) = 0;  // 5
};

// A placeholder at slot 5 keeps the status code accessors at 6 and 7.
struct ICoreWebView2WebResourceResponse : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Content(IStream** content) = 0;  // 3
  virtual HRESULT STDMETHODCALLTYPE put_Content(IStream* content) = 0;   // 4
  KAVEL_WV2_UNUSED(5)
  virtual HRESULT STDMETHODCALLTYPE get_StatusCode(int* statusCode) = 0;        // 6
  virtual HRESULT STDMETHODCALLTYPE put_StatusCode(int statusCode) = 0;         // 7
  virtual HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* reasonPhrase) = 0;  // 8
  virtual HRESULT STDMETHODCALLTYPE put_ReasonPhrase(LPCWSTR reasonPhrase) = 0;  // 9
};

// A placeholder at slot 6 keeps get_ResourceContext at 7.
struct ICoreWebView2WebResourceRequestedEventArgs : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) = 0;     // 3
  virtual HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** response) = 0;  // 4
  // Setting a response here answers the request from this program instead of the network.
  virtual HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) = 0;   // 5
  KAVEL_WV2_UNUSED(6)
  virtual HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) = 0;  // 7
};

// Slots 5 to 7 are placeholders, so put_Cancel keeps slot 8.
struct ICoreWebView2NavigationStartingEventArgs : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;                   // 3
  virtual HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* isUserInitiated) = 0;  // 4
  KAVEL_WV2_UNUSED(5)
  KAVEL_WV2_UNUSED(6)
  KAVEL_WV2_UNUSED(7)
  virtual HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) = 0;  // 8
};

// Slots 4 and 5 are placeholders before put_Handled at 6.
struct ICoreWebView2NewWindowRequestedEventArgs : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;  // 3
  KAVEL_WV2_UNUSED(4)
  KAVEL_WV2_UNUSED(5)
  virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) = 0;  // 6
};

struct ICoreWebView2ProcessFailedEventArgs : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) = 0;  // 3
};

#undef KAVEL_WV2_UNUSED
#pragma GCC diagnostic pop

// Each interface has no data members and only single inheritance, so an object reference is
// exactly one vtable pointer, which is the form the runtime hands across.
static_assert(sizeof(ICoreWebView2) == sizeof(void*) && sizeof(ICoreWebView2Controller2) == sizeof(void*) &&
              sizeof(ICoreWebView2Settings3) == sizeof(void*) &&
              sizeof(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler) == sizeof(void*),
              "an interface is a vtable pointer and nothing else");

// ---- Interface ids ----

// IUnknown's, which every object of ours answers to beside its own interface.
inline constexpr GUID kIidUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// These ids are passed to QueryInterface on runtime objects, for example to reach
// ICoreWebView2Controller2 or ICoreWebView2Settings3 from their base interfaces.
inline constexpr GUID IID_ICoreWebView2Environment = {
    0xB96D755E, 0x0319, 0x4E92, {0xA2, 0x96, 0x23, 0x43, 0x6F, 0x46, 0xA1, 0xFC}};
inline constexpr GUID IID_ICoreWebView2Controller = {
    0x4D00C0D1, 0x9434, 0x4EB6, {0x80, 0x78, 0x86, 0x97, 0xA5, 0x60, 0x33, 0x4F}};
inline constexpr GUID IID_ICoreWebView2Controller2 = {
    0xC979903E, 0xD4CA, 0x4228, {0x92, 0xEB, 0x47, 0xEE, 0x3F, 0xA9, 0x6E, 0xAB}};
inline constexpr GUID IID_ICoreWebView2 = {
    0x76ECEACB, 0x0462, 0x4D94, {0xAC, 0x83, 0x42, 0x3A, 0x67, 0x93, 0x77, 0x5E}};
inline constexpr GUID IID_ICoreWebView2Settings = {
    0xE562E4F0, 0xD7FA, 0x43AC, {0x8D, 0x71, 0xC0, 0x51, 0x50, 0x49, 0x9F, 0x00}};
inline constexpr GUID IID_ICoreWebView2Settings3 = {
    0xFDB5AB74, 0xAF33, 0x4854, {0x84, 0xF0, 0x0A, 0x63, 0x1D, 0xEB, 0x5E, 0xBA}};
inline constexpr GUID IID_ICoreWebView2WebMessageReceivedEventArgs = {
    0x0F99A40C, 0xE962, 0x4207, {0x9E, 0x92, 0xE3, 0xD5, 0x42, 0xEF, 0xF8, 0x49}};
inline constexpr GUID IID_ICoreWebView2WebResourceRequestedEventArgs = {
    0x453E667F, 0x12C7, 0x49D4, {0xBE, 0x6D, 0xDD, 0xBE, 0x79, 0x56, 0xF5, 0x7A}};
inline constexpr GUID IID_ICoreWebView2WebResourceRequest = {
    0x97055CD4, 0x512C, 0x4264, {0x8B, 0x5F, 0xE3, 0xF4, 0x46, 0xCE, 0xA6, 0xA5}};
inline constexpr GUID IID_ICoreWebView2WebResourceResponse = {
    0xAAFCC94F, 0xFA27, 0x48FD, {0x97, 0xDF, 0x83, 0x0E, 0xF7, 0x5A, 0xAE, 0xC9}};
inline constexpr GUID IID_ICoreWebView2NavigationStartingEventArgs = {
    0x5B495469, 0xE119, 0x438A, {0x9B, 0x18, 0x76, 0x04, 0xF2, 0x5F, 0x2E, 0x49}};
inline constexpr GUID IID_ICoreWebView2NewWindowRequestedEventArgs = {
    0x34ACB11C, 0xFC37, 0x4418, {0x91, 0x32, 0xF9, 0xC2, 0x1D, 0x1E, 0xAF, 0xB9}};
inline constexpr GUID IID_ICoreWebView2ProcessFailedEventArgs = {
    0x8155A9A4, 0x1474, 0x4A86, {0x8C, 0xAE, 0x15, 0x1B, 0x0F, 0xA6, 0xB8, 0xCA}};

// Our handlers compare a requested id against their own, below, and against kIidUnknown in
// QueryInterface, returning E_NOINTERFACE for anything else.
inline constexpr GUID IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler = {
    0x4E8A3389, 0xC9D8, 0x4BD2, {0xB6, 0xB5, 0x12, 0x4F, 0xEE, 0x6C, 0xC1, 0x4D}};
inline constexpr GUID IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler = {
    0x6C4819F3, 0xC9B7, 0x4260, {0x81, 0x27, 0xC9, 0xF5, 0xBD, 0xE7, 0xF6, 0x8C}};
inline constexpr GUID IID_ICoreWebView2WebMessageReceivedEventHandler = {
    0x57213F19, 0x00E6, 0x49FA, {0x8E, 0x07, 0x89, 0x8E, 0xA0, 0x1E, 0xCB, 0xD2}};
inline constexpr GUID IID_ICoreWebView2WebResourceRequestedEventHandler = {
    0xAB00B74C, 0x15F1, 0x4646, {0x80, 0xE8, 0xE7, 0x63, 0x41, 0xD2, 0x5D, 0x71}};
inline constexpr GUID IID_ICoreWebView2NavigationStartingEventHandler = {
    0x9ADBE429, 0xF36D, 0x432B, {0x9D, 0xDC, 0xF8, 0x88, 0x1F, 0xBD, 0x76, 0xE3}};
inline constexpr GUID IID_ICoreWebView2NewWindowRequestedEventHandler = {
    0xD4C185FE, 0xC81C, 0x4989, {0x97, 0xAF, 0x2D, 0x3F, 0xA7, 0xAB, 0x56, 0x51}};
inline constexpr GUID IID_ICoreWebView2ProcessFailedEventHandler = {
    0x79E0AEA4, 0x990B, 0x42D9, {0xAA, 0x1D, 0x0F, 0xCC, 0x2E, 0x5B, 0xC7, 0xF1}};
inline constexpr GUID IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler = {
    0xB99369F3, 0x9B11, 0x47B5, {0xBC, 0x6F, 0x8E, 0x78, 0x95, 0xFC, 0xEA, 0x17}};
inline constexpr GUID IID_ICoreWebView2ExecuteScriptCompletedHandler = {
    0x49511172, 0xCC67, 0x4BCA, {0x99, 0x23, 0x13, 0x71, 0x12, 0xF4, 0xC4, 0xCC}};

// ---- Entry points ----

// The runtime's own export, named by kEnvironmentEntryPoint. The first parameter has only ever been passed
// as true; a 32-bit 1 reads as true whichever width the runtime takes it as.
using CreateWebViewEnvironmentWithOptionsInternal = HRESULT(STDMETHODCALLTYPE*)(
    std::int32_t unknown, RuntimeType runtime_type, LPCWSTR userDataFolder, IUnknown* environmentOptions,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* environmentCreatedHandler);
// A char string because GetProcAddress looks exports up by narrow name. The address found is cast
// to the pointer type above.
inline constexpr char kEnvironmentEntryPoint[] = "CreateWebViewEnvironmentWithOptionsInternal";

// The loader library's export, for a WebView2Loader.dll shipped beside the executable.
using CreateCoreWebView2EnvironmentWithOptions = HRESULT(STDMETHODCALLTYPE*)(
    LPCWSTR browserExecutableFolder, LPCWSTR userDataFolder, IUnknown* environmentOptions,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* environmentCreatedHandler);
// A null browserExecutableFolder lets the loader find the installed runtime by itself, while a
// folder selects a fixed-version copy.
inline constexpr char kLoaderEntryPoint[] = "CreateCoreWebView2EnvironmentWithOptions";

}  // namespace kavel::shell::webview2
