// The server side of local servers: the class objects a program registers, the connection to the client that
// started it, and the objects that client holds. One connection per process, served by one thread; calls to a
// single-threaded apartment's objects run on that apartment's thread through its message loop.
#include "local_server_internal.h"
#include <win32/immortal.h>
#include "wire.h"

#include "com/server.h"

#include <windows.h>

#include <condition_variable>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace com {
namespace {

struct CClassEntry {
  DWORD cookie = 0;
  CLSID clsid = GUID_NULL;
  IClassFactory* factory = nullptr;
  bool singleUse = true;
  bool used = false;
  DWORD threadId = 0;
  bool apartment = false;   // the registering thread is a single-threaded apartment
};

struct CServedObject {
  IDispatch* dispatch = nullptr;
  DWORD threadId = 0;
  bool apartment = false;
};

// One request being served. Calls posted to an apartment hold it, so that a call that runs after the
// connection gave up waiting for it still finds what it works on.
struct CCall {
  wire::CRequest request;
  wire::CReply reply;
  bool done = false;
  CServedObject created;   // what an activation made, until it joins the client's objects
};

class CServerSide {
 public:
  static CServerSide& Instance() {
    static CServerSide* side = win32::Immortal(new CServerSide);   // its thread may outlive static destruction
    return *side;
  }

  HRESULT Register(REFCLSID clsid, IUnknown* pUnk, DWORD flags, DWORD* pCookie) {
    const ThreadApartment apartment = CurrentThreadApartment();
    if (apartment == ThreadApartment::None) return CO_E_NOTINITIALIZED;
    IClassFactory* factory = nullptr;
    HRESULT hr = pUnk->QueryInterface(IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(hr)) return hr;
    if (apartment == ThreadApartment::Single) {
      MSG msg;
      PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);   // the thread's queue, for the calls to come
    }
    std::lock_guard<std::mutex> guard(m_lock);
    CClassEntry entry;
    entry.cookie = m_nextCookie++;
    entry.clsid = clsid;
    entry.factory = factory;
    entry.singleUse = (flags & (REGCLS_MULTIPLEUSE | REGCLS_MULTI_SEPARATE)) == 0;
    entry.threadId = GetCurrentThreadId();
    entry.apartment = apartment == ThreadApartment::Single;
    m_classes.push_back(entry);
    *pCookie = entry.cookie;
    StartConnectionLocked();
    m_changed.notify_all();
    return S_OK;
  }

  HRESULT Revoke(DWORD cookie) {
    IClassFactory* factory = nullptr;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      for (auto it = m_classes.begin(); it != m_classes.end(); ++it) {
        if (it->cookie != cookie) continue;
        factory = it->factory;
        m_classes.erase(it);
        break;
      }
    }
    if (!factory) return CO_E_OBJNOTREG;
    factory->Release();
    return S_OK;
  }

  void SetClientGoneHandler(void (*handler)(ClientGone how)) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_clientGone = handler;
  }

  // Ends the connection: calls still waiting for their apartment are given up, and the connection's thread
  // is joined. The client's objects are left as they are; the process is about to end.
  void Disconnect() {
    std::thread thread;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      m_closing = true;
      if (m_fd >= 0) shutdown(m_fd, SHUT_RDWR);
      thread = std::move(m_thread);
      m_changed.notify_all();
    }
    if (thread.joinable()) thread.join();
  }

 private:
  // The first registration of a program started by a client picks up its end of the connection.
  void StartConnectionLocked() {
    if (m_fd >= 0 || m_closing) return;
    const char* value = std::getenv(kServerFdVariable);
    if (!value || std::atoi(value) != kServerFd || fcntl(kServerFd, F_GETFD) < 0) return;
    m_fd = kServerFd;
    fcntl(m_fd, F_SETFD, FD_CLOEXEC);   // not for the programs this server starts
    unsetenv(kServerFdVariable);
    m_thread = std::thread([this] { Serve(); });
  }

  void Serve() {
    std::vector<uint8_t> bytes;
    while (wire::ReceiveMessage(m_fd, &bytes)) {
      auto call = std::make_shared<CCall>();
      if (!wire::DecodeRequest(bytes, &call->request)) break;   // a client that speaks nonsense is dropped
      Handle(call);
      HRESULT hr = wire::EncodeReply(call->request.kind, call->reply, &bytes);
      if (FAILED(hr)) {
        // A result that cannot travel becomes the call's failure.
        VariantClear(&call->reply.result.value);
        call->reply.hr = hr;
        wire::EncodeReply(call->request.kind, call->reply, &bytes);
      }
      if (!wire::SendMessage(m_fd, bytes)) break;
    }
    EndConnection();
  }

  void Handle(const std::shared_ptr<CCall>& call) {
    switch (call->request.kind) {
      case wire::Kind::Activate:
        Activate(call);
        break;
      case wire::Kind::GetIDsOfNames:
      case wire::Kind::Invoke:
        CallObject(call);
        break;
      case wire::Kind::Release: {
        CServedObject object;
        if (!FindObject(call->request.object, true, &object)) {
          call->reply.hr = RPC_E_DISCONNECTED;
          return;
        }
        call->reply.hr = RunIn(object.threadId, object.apartment, call, [object](CCall&) { object.dispatch->Release(); });
        break;
      }
    }
  }

  void Activate(const std::shared_ptr<CCall>& call) {
    CClassEntry entry;
    {
      std::unique_lock<std::mutex> lock(m_lock);
      CClassEntry* found = nullptr;
      m_changed.wait_for(lock, std::chrono::milliseconds(kServerStartTimeoutMs), [&] {
        for (CClassEntry& e : m_classes)
          if (IsEqualCLSID(e.clsid, call->request.clsid) && !e.used) found = &e;
        return found || m_closing;
      });
      if (!found) {
        call->reply.hr = CO_E_SERVER_EXEC_FAILURE;
        return;
      }
      found->used = found->singleUse;
      entry = *found;
      entry.factory->AddRef();   // stays while the object is made, even when revoked meanwhile
    }
    HRESULT hr = RunIn(entry.threadId, entry.apartment, call, [entry](CCall& c) {
      void* object = nullptr;
      c.reply.hr = entry.factory->CreateInstance(nullptr, IID_IDispatch, &object);
      if (SUCCEEDED(c.reply.hr)) c.created = {static_cast<IDispatch*>(object), entry.threadId, entry.apartment};
    });
    entry.factory->Release();
    if (FAILED(hr)) call->reply.hr = hr;
  }

  // The client's object with this id, taken out of the table with remove.
  bool FindObject(uint32_t id, bool remove, CServedObject* pObject) {
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_objects.find(id);
    if (it == m_objects.end()) return false;
    *pObject = it->second;
    if (remove) m_objects.erase(it);
    return true;
  }

  void CallObject(const std::shared_ptr<CCall>& call) {
    CServedObject object;
    if (!FindObject(call->request.object, false, &object)) {
      call->reply.hr = RPC_E_DISCONNECTED;
      return;
    }
    HRESULT hr = RunIn(object.threadId, object.apartment, call, [dispatch = object.dispatch](CCall& c) {
      const wire::CRequest& r = c.request;
      if (r.kind == wire::Kind::GetIDsOfNames) {
        std::vector<LPOLESTR> names;
        for (const std::u16string& name : r.names) names.push_back(const_cast<LPOLESTR>(name.c_str()));
        c.reply.dispids.assign(r.names.size(), DISPID_UNKNOWN);
        c.reply.hr = dispatch->GetIDsOfNames(r.iid, names.data(), static_cast<UINT>(names.size()), r.lcid,
                                             c.reply.dispids.data());
        return;
      }
      std::vector<VARIANT> args;
      for (const wire::COwnedVariant& a : r.args) args.push_back(a.value);
      std::vector<DISPID> named = r.named;
      DISPPARAMS params = {args.data(), named.data(), static_cast<UINT>(args.size()),
                           static_cast<UINT>(named.size())};
      EXCEPINFO excep{};
      c.reply.hr = dispatch->Invoke(r.dispid, r.iid, r.lcid, r.flags, &params,
                                    r.wantResult ? &c.reply.result.value : nullptr,
                                    r.wantExcepInfo ? &excep : nullptr, &c.reply.argErr);
      if (r.wantExcepInfo && c.reply.hr == DISP_E_EXCEPTION) {
        if (excep.pfnDeferredFillIn) excep.pfnDeferredFillIn(&excep);
        excep.pfnDeferredFillIn = nullptr;
        excep.pvReserved = nullptr;
        c.reply.excepInfo = excep;
        c.reply.hasExcepInfo = true;
      } else {
        SysFreeString(excep.bstrSource);
        SysFreeString(excep.bstrDescription);
        SysFreeString(excep.bstrHelpFile);
      }
    });
    if (FAILED(hr)) call->reply.hr = hr;
  }

  // Runs work for the call on the object's thread: at once for a multithreaded one, else through the
  // apartment's message loop, waiting until it has run or the connection is closing.
  template <class Work>
  HRESULT RunIn(DWORD threadId, bool apartment, const std::shared_ptr<CCall>& call, Work work) {
    if (!apartment) {
      work(*call);
      Adopt(*call);
      return S_OK;
    }
    auto task = [this, call, work]() mutable {
      work(*call);
      std::lock_guard<std::mutex> guard(m_lock);
      call->done = true;
      m_changed.notify_all();
    };
    if (!win32::PostThreadTask(threadId, std::move(task))) return RPC_E_DISCONNECTED;
    std::unique_lock<std::mutex> lock(m_lock);
    m_changed.wait(lock, [&] { return call->done || m_closing; });
    if (!call->done) return RPC_E_DISCONNECTED;
    lock.unlock();
    Adopt(*call);
    return S_OK;
  }

  // An object an activation made joins the client's objects.
  void Adopt(CCall& call) {
    if (!call.created.dispatch) return;
    std::lock_guard<std::mutex> guard(m_lock);
    const uint32_t id = m_nextObject++;
    m_objects[id] = call.created;
    call.reply.object = id;
    call.created = CServedObject{};
  }

  // The client closed the connection or went away: whatever it still held is released, each object on its
  // own thread, and the program is told.
  void EndConnection() {
    std::map<uint32_t, CServedObject> objects;
    void (*handler)(com::ClientGone) = nullptr;
    bool served = false;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      objects.swap(m_objects);
      handler = m_closing ? nullptr : m_clientGone;
      served = m_nextObject > 1;
    }
    for (auto& [id, object] : objects) {
      auto call = std::make_shared<CCall>();
      RunIn(object.threadId, object.apartment, call, [dispatch = object.dispatch](CCall&) { dispatch->Release(); });
    }
    if (handler)
      handler(!objects.empty() ? com::ClientGone::HoldingObjects
                               : served ? com::ClientGone::AfterRelease : com::ClientGone::NeverServed);
  }

  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<CClassEntry> m_classes;
  DWORD m_nextCookie = 1;
  int m_fd = -1;
  bool m_closing = false;
  std::thread m_thread;
  std::map<uint32_t, CServedObject> m_objects;
  uint32_t m_nextObject = 1;
  void (*m_clientGone)(com::ClientGone) = nullptr;
};

}  // namespace

void SetClientGoneHandler(void (*handler)(ClientGone how)) { CServerSide::Instance().SetClientGoneHandler(handler); }

void DisconnectClient() { CServerSide::Instance().Disconnect(); }

}  // namespace com

HRESULT CoRegisterClassObject(REFCLSID rclsid, LPUNKNOWN pUnk, DWORD dwClsContext, DWORD flags, LPDWORD lpdwRegister) {
  if (!pUnk || !lpdwRegister) return E_INVALIDARG;
  *lpdwRegister = 0;
  if (!(dwClsContext & CLSCTX_LOCAL_SERVER)) return E_INVALIDARG;
  return com::CServerSide::Instance().Register(rclsid, pUnk, flags, lpdwRegister);
}

HRESULT CoRevokeClassObject(DWORD dwRegister) { return com::CServerSide::Instance().Revoke(dwRegister); }
