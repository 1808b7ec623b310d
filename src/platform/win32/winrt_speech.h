#pragma once
// The few Windows Runtime interfaces of Windows.Media.SpeechRecognition that dictation calls, declared
// here because mingw-w64 ships no header for them. Each interface lists its methods in vtable order up
// to the last one called; the IIDs are those of the Windows metadata, and the two asynchronous
// operations' IIDs are the ones Windows derives from their type signatures. Enumerations cross the
// ABI as 32-bit integers.

#include <windows.h>
#include <asyncinfo.h>
#include <hstring.h>
#include <inspectable.h>

namespace kavel::platform::win32::winrt {

inline constexpr wchar_t kSpeechRecognizerClass[] = L"Windows.Media.SpeechRecognition.SpeechRecognizer";

// {0BC3C9CB-C26A-40F2-AEB5-8096B2E48073}
inline constexpr GUID kIidSpeechRecognizer = {
    0x0bc3c9cb, 0xc26a, 0x40f2, {0xae, 0xb5, 0x80, 0x96, 0xb2, 0xe4, 0x80, 0x73}};
// {407E6C5D-6AC7-4DA4-9CC1-2FCE32CF7489}
inline constexpr GUID kIidSpeechRecognitionCompilationResult = {
    0x407e6c5d, 0x6ac7, 0x4da4, {0x9c, 0xc1, 0x2f, 0xce, 0x32, 0xcf, 0x74, 0x89}};
// {4E303157-034E-4652-857E-D0454CC4BEEC}
inline constexpr GUID kIidSpeechRecognitionResult = {
    0x4e303157, 0x034e, 0x4652, {0x85, 0x7e, 0xd0, 0x45, 0x4c, 0xc4, 0xbe, 0xec}};
// IAsyncOperation<SpeechRecognitionCompilationResult>: {A392249A-E28A-564A-9E73-1DDA63CA643C}
inline constexpr GUID kIidAsyncCompilationOperation = {
    0xa392249a, 0xe28a, 0x564a, {0x9e, 0x73, 0x1d, 0xda, 0x63, 0xca, 0x64, 0x3c}};
// IAsyncOperation<SpeechRecognitionResult>: {BA3EEBE8-8D7C-51F2-9ED4-EBAFE3674DB4}
inline constexpr GUID kIidAsyncRecognitionOperation = {
    0xba3eebe8, 0x8d7c, 0x51f2, {0x9e, 0xd4, 0xeb, 0xaf, 0xe3, 0x67, 0x4d, 0xb4}};
// IAsyncInfo: {00000036-0000-0000-C000-000000000046}
inline constexpr GUID kIidAsyncInfo = {0x00000036, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// IRestrictedErrorInfo: {82BA7092-4C88-427D-A7BC-16DD93FEB67E}
inline constexpr GUID kIidRestrictedErrorInfo = {
    0x82ba7092, 0x4c88, 0x427d, {0xa7, 0xbc, 0x16, 0xdd, 0x93, 0xfe, 0xb6, 0x7e}};

// COM objects end through Release(), never through delete, so their interfaces have no destructor.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

struct ISpeechRecognitionCompilationResult : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_Status(INT32* status) = 0;  // SpeechRecognitionResultStatus
};

struct ISpeechRecognitionResult : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_Status(INT32* status) = 0;  // SpeechRecognitionResultStatus
  virtual HRESULT STDMETHODCALLTYPE get_Text(HSTRING* text) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Confidence(INT32* confidence) = 0;  // SpeechRecognitionConfidence
  virtual HRESULT STDMETHODCALLTYPE get_SemanticInterpretation(IInspectable** value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetAlternates(UINT32 max_alternates, IInspectable** alternates) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Constraint(IInspectable** value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_RulePath(IInspectable** value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_RawConfidence(DOUBLE* value) = 0;
};

// Windows.Foundation.IAsyncOperation<T> for a runtime class T; its status, error code and Cancel are
// on IAsyncInfo, which every operation also implements.
template <class T>
struct IAsyncOperation : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE put_Completed(IUnknown* handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Completed(IUnknown** handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetResults(T** results) = 0;
};

struct ISpeechRecognizer : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_CurrentLanguage(IInspectable** language) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Constraints(IInspectable** constraints) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Timeouts(IInspectable** timeouts) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_UIOptions(IInspectable** options) = 0;
  virtual HRESULT STDMETHODCALLTYPE CompileConstraintsAsync(
      IAsyncOperation<ISpeechRecognitionCompilationResult>** operation) = 0;
  virtual HRESULT STDMETHODCALLTYPE RecognizeAsync(IAsyncOperation<ISpeechRecognitionResult>** operation) = 0;
};

struct IRestrictedErrorInfo : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetErrorDetails(BSTR* description, HRESULT* error, BSTR* restricted_description,
                                                    BSTR* capability_sid) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetReference(BSTR* reference) = 0;
};

#pragma GCC diagnostic pop

extern "C" HRESULT WINAPI GetRestrictedErrorInfo(IRestrictedErrorInfo** info);

}  // namespace kavel::platform::win32::winrt
