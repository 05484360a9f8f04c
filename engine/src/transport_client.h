// Wirelode's Transport object as the engine drives it: created by its class id in a server process of its
// own and called through IDispatch by name, as an automation client does.
#pragma once

#include <oleauto.h>

#include <string>

namespace engine {

class CTransportClient {
 public:
  CTransportClient() = default;
  ~CTransportClient();
  CTransportClient(const CTransportClient&) = delete;
  CTransportClient& operator=(const CTransportClient&) = delete;

  // Starts the server and looks the methods up.
  HRESULT Create();

  HRESULT SetFile(const std::u16string& xml);
  HRESULT Transport(const std::u16string& targetPath);
  HRESULT StartStream();
  HRESULT StopStream();
  HRESULT Terminate();
  // Lets the object go: the server ends the capture where it stands, puts what it holds into the target and
  // stops its threads before the call returns. Later calls fail with E_UNEXPECTED.
  void Release();
  // The capture's stored result; *pStarted is 1 once the file has started, and comes with a failure too.
  HRESULT IsFileStarted(LONG* pStarted);
  // The text of the capture's last failure.
  std::string Error();

 private:
  enum Method { kSetFile, kTransport, kError, kTerminate, kStartStream, kStopStream, kIsFileStarted, kMethods };
  HRESULT Call(Method method, WORD flags, const std::u16string* text, VARIANT* pResult);

  IDispatch* m_dispatch = nullptr;
  DISPID m_ids[kMethods] = {};
};

}  // namespace engine
