// Calls of ITransport through IDispatch, as the engine makes them, on a Transport object in this process or in
// a Wirelode server.
#pragma once

#include <oleauto.h>

#include <string>
#include <utility>

namespace transport_test {

class CTransportCalls {
 public:
  explicit CTransportCalls(IDispatch* pDispatch) : m_dispatch(pDispatch) {}

  HRESULT SetFile(const std::u16string& xml) { return CallWithText(1, xml); }
  HRESULT Transport(const std::u16string& path) { return CallWithText(2, path); }
  // The error text; "<null>" when the call gave no BSTR.
  std::string Error(HRESULT* pHr = nullptr) {
    VARIANT result;
    VariantInit(&result);
    const HRESULT hr = Call(3, DISPATCH_PROPERTYGET, nullptr, &result);
    if (pHr) *pHr = hr;
    std::string text = result.vt == VT_BSTR && result.bstrVal ? win32::WideToUtf8(result.bstrVal) : "<null>";
    VariantClear(&result);
    return text;
  }
  HRESULT Terminate() { return Call(4, DISPATCH_METHOD, nullptr, nullptr); }
  HRESULT StartStream() { return Call(5, DISPATCH_METHOD, nullptr, nullptr); }
  HRESULT StopStream() { return Call(6, DISPATCH_METHOD, nullptr, nullptr); }
  std::pair<HRESULT, LONG> NeedsAutomation() { return CallWithValue(7); }
  // The result of IsFileStarted and its value, which comes with a failure too.
  std::pair<HRESULT, LONG> IsFileStarted() { return CallWithValue(8); }

 private:
  HRESULT Call(DISPID id, WORD flags, VARIANT* arg, VARIANT* result) {
    DISPPARAMS params = {arg, nullptr, arg ? 1u : 0u, 0};
    return m_dispatch->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, nullptr, nullptr);
  }
  HRESULT CallWithText(DISPID id, const std::u16string& text) {
    VARIANT arg;
    VariantInit(&arg);
    arg.vt = VT_BSTR;
    arg.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    const HRESULT hr = Call(id, DISPATCH_METHOD, &arg, nullptr);
    VariantClear(&arg);
    return hr;
  }
  std::pair<HRESULT, LONG> CallWithValue(DISPID id) {
    VARIANT result;
    VariantInit(&result);
    const HRESULT hr = Call(id, DISPATCH_METHOD, nullptr, &result);
    const LONG value = result.vt == VT_I4 ? result.lVal : -1;
    VariantClear(&result);
    return {hr, value};
  }

  IDispatch* m_dispatch;
};

}  // namespace transport_test
