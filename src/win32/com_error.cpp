#include "win32/com_error.h"

#include <string>

#include "win32/bstr.h"
#include "win32/com_ptr.h"
#include "win32/system_message.h"

namespace tarnova::win32 {
namespace {

// The system's text for a status, without its closing full stop, as a description reads.
std::string StatusText(HRESULT status) {
  std::string message = SystemMessage(static_cast<DWORD>(status));
  while (!message.empty() && (message.back() == ' ' || message.back() == '.')) message.pop_back();
  return message;
}

}  // namespace

HRESULT ToHresult(const Error& failure) {
  const int32_t number = failure.number();
  if (number < 0) return static_cast<HRESULT>(number);
  return MAKE_HRESULT(SEVERITY_ERROR, FACILITY_CONTROL, static_cast<uint32_t>(number) & 0xFFFFu);
}

void SetErrorInfoFor(REFIID iid, const Error& failure) {
  ComPtr<ICreateErrorInfo> info;
  if (FAILED(CreateErrorInfo(info.Receive()))) return;
  const Bstr source(failure.source());
  const Bstr description(failure.description());
  info->SetGUID(iid);
  info->SetSource(source.get());
  info->SetDescription(description.get());
  if (ComPtr<IErrorInfo> error = info.As<IErrorInfo>()) SetErrorInfo(0, error.get());
}

Error HostFailure(HRESULT status, IUnknown* object, REFIID iid, const char* interface_name) {
  std::string description;
  std::string source = interface_name;
  // Error information counts only when the object says it sets it for this interface;
  // otherwise what the thread holds is someone else's, and it is cleared all the same.
  ComPtr<IErrorInfo> info;
  const bool has_info = GetErrorInfo(0, info.Receive()) == S_OK && info;
  const ComPtr<ISupportErrorInfo> support = ComPtr<IUnknown>::Share(object).As<ISupportErrorInfo>();
  if (has_info && support && support->InterfaceSupportsErrorInfo(iid) == S_OK) {
    BSTR text = nullptr;
    if (SUCCEEDED(info->GetDescription(&text))) description = FromBstr(text);
    SysFreeString(text);
    text = nullptr;
    if (SUCCEEDED(info->GetSource(&text)) && SysStringLen(text) > 0) source = FromBstr(text);
    SysFreeString(text);
  }
  if (description.empty()) description = StatusText(status);
  if (description.empty()) description = "Automation error";
  return Error(static_cast<int32_t>(status), description, source);
}

}  // namespace tarnova::win32
