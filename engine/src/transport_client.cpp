/*
 * Looks up the dispatch ids of the Transport object's members once in Create. Each public method
 * then goes through Call, which passes an optional string as the single BSTR argument and invokes
 * by the cached id. Until Create has made the object, and after Release, Call returns E_UNEXPECTED
 * without reaching the server.
 */
#include "transport_client.h"

#include "class_ids.h"

namespace engine {
namespace {

// Must stay in the order of the Method enum, because Create stores the id of kNames[i] in
// m_ids[i]. Reordering either one alone sends calls to the wrong member.
const char16_t* const kNames[] = {u"SetFile", u"Transport", u"Error", u"Terminate", u"StartStream", u"StopStream",
                                  u"IsFileStarted"};

}  // namespace

CTransportClient::~CTransportClient() { Release(); }

void CTransportClient::Release() {
  // Nulling the pointer makes a second Release do nothing, such as the destructor's after an
  // explicit Release.
  if (m_dispatch) m_dispatch->Release();
  m_dispatch = nullptr;
}

HRESULT CTransportClient::Create() {
  HRESULT hr = CoCreateInstance(CLSID_Transport, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch,
                                reinterpret_cast<void**>(&m_dispatch));
  // Stops at the first name the server does not resolve and returns that failure; the later ids
  // stay zero.
  for (int i = 0; SUCCEEDED(hr) && i < kMethods; i++) {
    LPOLESTR name = const_cast<LPOLESTR>(kNames[i]);
    hr = m_dispatch->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &m_ids[i]);
  }
  return hr;
}

HRESULT CTransportClient::Call(Method method, WORD flags, const std::u16string* text, VARIANT* pResult) {
  if (!m_dispatch) return E_UNEXPECTED;
  VARIANT arg;
  VariantInit(&arg);
  if (text) {
    arg.vt = VT_BSTR;
    arg.bstrVal = SysAllocStringLen(text->data(), static_cast<UINT>(text->size()));
  }
  DISPPARAMS params = {text ? &arg : nullptr, nullptr, text ? 1u : 0u, 0};
  const HRESULT hr =
      m_dispatch->Invoke(m_ids[method], IID_NULL, LOCALE_USER_DEFAULT, flags, &params, pResult, nullptr, nullptr);
  VariantClear(&arg);
  return hr;
}

HRESULT CTransportClient::SetFile(const std::u16string& xml) { return Call(kSetFile, DISPATCH_METHOD, &xml, nullptr); }

HRESULT CTransportClient::Transport(const std::u16string& targetPath) {
  return Call(kTransport, DISPATCH_METHOD, &targetPath, nullptr);
}

HRESULT CTransportClient::StartStream() { return Call(kStartStream, DISPATCH_METHOD, nullptr, nullptr); }
HRESULT CTransportClient::StopStream() { return Call(kStopStream, DISPATCH_METHOD, nullptr, nullptr); }
HRESULT CTransportClient::Terminate() { return Call(kTerminate, DISPATCH_METHOD, nullptr, nullptr); }

HRESULT CTransportClient::IsFileStarted(LONG* pStarted) {
  VARIANT result;
  VariantInit(&result);
  const HRESULT hr = Call(kIsFileStarted, DISPATCH_METHOD, nullptr, &result);
  *pStarted = result.vt == VT_I4 ? result.lVal : 0;
  VariantClear(&result);
  return hr;
}

std::string CTransportClient::Error() {
  VARIANT result;
  VariantInit(&result);
  // Invoked as a property get, with its HRESULT dropped: a failed call or a result that is not a
  // string gives "".
  Call(kError, DISPATCH_PROPERTYGET, nullptr, &result);
  std::string text = result.vt == VT_BSTR ? win32::WideToUtf8(result.bstrVal) : std::string();
  VariantClear(&result);
  return text;
}

}  // namespace engine
