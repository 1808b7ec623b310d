// Windows' on-device speech recognition through its Windows Runtime interfaces.

#include <windows.h>
#include <objbase.h>
#include <roapi.h>

#include <thread>

#include "platform/speech.h"
#include "platform/win32/com.h"
#include "platform/win32/winrt_speech.h"

namespace kavel::platform {
namespace {

using win32::ComPtr;
using win32::winrt::IAsyncOperation;
using win32::winrt::ISpeechRecognitionCompilationResult;
using win32::winrt::ISpeechRecognitionResult;
using win32::winrt::ISpeechRecognizer;

// How often a compilation is checked while it runs; the whole creation is bounded by the start wait
// of the command that asked for it.
constexpr auto kCompilePollPeriod = std::chrono::milliseconds(10);

// The HRESULT keeps its bits as a signed 32-bit code, next to its text.
SpeechError failure(HRESULT hr) { return SpeechError{static_cast<std::int32_t>(hr), win32::hresult_text(hr)}; }

template <class T>
HRESULT query(IUnknown* object, const GUID& iid, ComPtr<T>& out) {
  return object->QueryInterface(iid, out.put_void());
}

// The operation a ...Async call started, by its exact interface, and its IAsyncInfo.
template <class T>
HRESULT as_operation(IAsyncOperation<T>* started, const GUID& iid, ComPtr<IAsyncOperation<T>>& operation,
                     ComPtr<IAsyncInfo>& info) {
  // IAsyncInfo is only asked for when the exact operation interface was found. The first failing
  // HRESULT is returned.
  HRESULT hr = query(started, iid, operation);
  if (SUCCEEDED(hr)) hr = query(started, win32::winrt::kIidAsyncInfo, info);
  return hr;
}

// Maps the operation's status to a recognition state. Error, and any status not listed, count as
// failed; an unreadable status is an error.
SpeechCall<RecognitionState> operation_state(IAsyncInfo* info) {
  AsyncStatus status = AsyncStatus::Started;
  const HRESULT hr = info->get_Status(&status);
  if (FAILED(hr)) return failure(hr);
  switch (status) {
    case AsyncStatus::Started:
      return RecognitionState::running;
    case AsyncStatus::Completed:
      return RecognitionState::completed;
    case AsyncStatus::Canceled:
      return RecognitionState::cancelled;
    default:
      return RecognitionState::failed;
  }
}

// The results of an ended operation. A failed one gives its own error code, which GetResults does not
// always pass on.
template <class T>
SpeechCall<ComPtr<T>> operation_results(IAsyncOperation<T>* operation, IAsyncInfo* info, const GUID& result_iid) {
  AsyncStatus status = AsyncStatus::Started;
  // If the status or error code cannot be read, or the code is not a failure, this falls through
  // to GetResults.
  if (SUCCEEDED(info->get_Status(&status)) && status == AsyncStatus::Error) {
    HRESULT code = S_OK;
    if (SUCCEEDED(info->get_ErrorCode(&code)) && FAILED(code)) return failure(code);
  }
  ComPtr<T> raw;
  HRESULT hr = operation->GetResults(raw.put());
  if (FAILED(hr)) return failure(hr);
  // A successful call that hands back no object is reported as E_POINTER.
  if (!raw) return failure(E_POINTER);
  // Asking for the exact interface makes sure the object is what the declarations say it is.
  ComPtr<T> results;
  hr = query(raw.get(), result_iid, results);
  if (FAILED(hr)) return failure(hr);
  return results;
}

// Wraps one recognition result. Every getter gives nothing when its call fails, so a caller can
// tell a failed read from a real value.
class WinrtRecognitionResult final : public RecognitionResult {
 public:
  explicit WinrtRecognitionResult(ComPtr<ISpeechRecognitionResult> result) : result_(std::move(result)) {}

  std::optional<SpeechResultStatus> status() override {
    INT32 value = 0;
    if (FAILED(result_->get_Status(&value))) return std::nullopt;
    return static_cast<SpeechResultStatus>(value);
  }
  std::optional<std::string> text() override {
    win32::UniqueHstring value;
    if (FAILED(result_->get_Text(value.put()))) return std::nullopt;
    return win32::hstring_to_utf8(value.get());
  }
  std::optional<SpeechConfidence> confidence() override {
    INT32 value = 0;
    if (FAILED(result_->get_Confidence(&value))) return std::nullopt;
    // Here 0 is high, 1 medium and 2 low; any other value, such as 3, counts as rejected.
    switch (value) {
      case 0:
        return SpeechConfidence::high;
      case 1:
        return SpeechConfidence::medium;
      case 2:
        return SpeechConfidence::low;
      default:
        return SpeechConfidence::rejected;
    }
  }
  std::optional<double> raw_confidence() override {
    DOUBLE value = 0;
    if (FAILED(result_->get_RawConfidence(&value))) return std::nullopt;
    return value;
  }

 private:
  ComPtr<ISpeechRecognitionResult> result_;
};

// Holds one running recognition. Every state() call asks its IAsyncInfo afresh, and take_result
// reads the result through the same operation.
class WinrtRecognition final : public Recognition {
 public:
  WinrtRecognition(ComPtr<IAsyncOperation<ISpeechRecognitionResult>> operation, ComPtr<IAsyncInfo> info)
      : operation_(std::move(operation)), info_(std::move(info)) {}

  SpeechCall<RecognitionState> state() override { return operation_state(info_.get()); }
  // The HRESULT of Cancel is ignored; state() shows what followed.
  void cancel() override { info_->Cancel(); }
  SpeechCall<std::unique_ptr<RecognitionResult>> take_result() override {
    auto results = operation_results(operation_.get(), info_.get(), win32::winrt::kIidSpeechRecognitionResult);
    if (!results.ok()) return results.error();
    return std::unique_ptr<RecognitionResult>(std::make_unique<WinrtRecognitionResult>(std::move(results.value())));
  }

 private:
  ComPtr<IAsyncOperation<ISpeechRecognitionResult>> operation_;
  ComPtr<IAsyncInfo> info_;
};

// Holds the outcome of a finished grammar compilation; status() gives its status as reported, or
// the HRESULT when that read fails.
class WinrtCompilation final : public GrammarCompilation {
 public:
  explicit WinrtCompilation(ComPtr<ISpeechRecognitionCompilationResult> result) : result_(std::move(result)) {}
  SpeechCall<SpeechResultStatus> status() override {
    INT32 value = 0;
    const HRESULT hr = result_->get_Status(&value);
    if (FAILED(hr)) return failure(hr);
    return static_cast<SpeechResultStatus>(value);
  }

 private:
  ComPtr<ISpeechRecognitionCompilationResult> result_;
};

// compile() blocks until compilation stops running. recognize() returns at once with an operation
// the caller polls.
class WinrtRecognizer final : public SpeechRecognizer {
 public:
  explicit WinrtRecognizer(ComPtr<ISpeechRecognizer> recognizer) : recognizer_(std::move(recognizer)) {}

  SpeechCall<std::unique_ptr<GrammarCompilation>> compile() override {
    ComPtr<IAsyncOperation<ISpeechRecognitionCompilationResult>> started;
    HRESULT hr = recognizer_->CompileConstraintsAsync(started.put());
    if (FAILED(hr)) return failure(hr);
    ComPtr<IAsyncOperation<ISpeechRecognitionCompilationResult>> operation;
    ComPtr<IAsyncInfo> info;
    hr = as_operation(started.get(), win32::winrt::kIidAsyncCompilationOperation, operation, info);
    if (FAILED(hr)) return failure(hr);
    for (;;) {
      auto state = operation_state(info.get());
      if (!state.ok()) return state.error();
      // A cancelled or failed compilation also ends the wait, and operation_results then reports
      // its error.
      if (state.value() != RecognitionState::running) break;
      std::this_thread::sleep_for(kCompilePollPeriod);
    }
    auto results =
        operation_results(operation.get(), info.get(), win32::winrt::kIidSpeechRecognitionCompilationResult);
    if (!results.ok()) return results.error();
    return std::unique_ptr<GrammarCompilation>(std::make_unique<WinrtCompilation>(std::move(results.value())));
  }

  SpeechCall<std::unique_ptr<Recognition>> recognize() override {
    ComPtr<IAsyncOperation<ISpeechRecognitionResult>> started;
    HRESULT hr = recognizer_->RecognizeAsync(started.put());
    if (FAILED(hr)) return failure(hr);
    ComPtr<IAsyncOperation<ISpeechRecognitionResult>> operation;
    ComPtr<IAsyncInfo> info;
    hr = as_operation(started.get(), win32::winrt::kIidAsyncRecognitionOperation, operation, info);
    if (FAILED(hr)) return failure(hr);
    return std::unique_ptr<Recognition>(std::make_unique<WinrtRecognition>(std::move(operation), std::move(info)));
  }

 private:
  ComPtr<ISpeechRecognizer> recognizer_;
};

class WinrtSpeechBackend final : public SpeechBackend {
 public:
  // Recognition runs in the multithreaded apartment, so its objects may be used from this thread
  // without a message loop. A thread already in an apartment keeps it; nothing to check.
  void enter_thread() override { (void)::CoInitializeEx(nullptr, COINIT_MULTITHREADED); }

  // Activates the recognizer by its runtime class name, then asks for the exact recognizer
  // interface before wrapping it. Any failing step returns its HRESULT.
  SpeechCall<std::unique_ptr<SpeechRecognizer>> create_recognizer() override {
    win32::UniqueHstring class_name;
    HRESULT hr = win32::make_hstring(win32::winrt::kSpeechRecognizerClass, class_name);
    if (FAILED(hr)) return failure(hr);
    ComPtr<IInspectable> instance;
    hr = ::RoActivateInstance(class_name.get(), instance.put());
    if (FAILED(hr)) return failure(hr);
    ComPtr<ISpeechRecognizer> recognizer;
    hr = query(instance.get(), win32::winrt::kIidSpeechRecognizer, recognizer);
    if (FAILED(hr)) return failure(hr);
    return std::unique_ptr<SpeechRecognizer>(std::make_unique<WinrtRecognizer>(std::move(recognizer)));
  }
};

}  // namespace

std::unique_ptr<SpeechBackend> make_speech_backend() { return std::make_unique<WinrtSpeechBackend>(); }

}  // namespace kavel::platform
