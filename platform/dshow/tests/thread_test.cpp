#include <streams.h>

#include <gtest/gtest.h>

#include <atomic>

namespace {

// Answers each request with twice its value; 0 ends the thread, 99 ends it without a reply.
class CDoubler : public CAMThread {
 public:
  ~CDoubler() override { Close(); }
  DWORD ThreadProc() override {
    for (;;) {
      DWORD request = GetRequest();
      if (request == 99) return 1;
      Reply(request * 2);
      if (request == 0) return 0;
    }
  }
};

TEST(AMThread, RequestsAndReplies) {
  CDoubler worker;
  EXPECT_EQ(worker.CallWorker(5), static_cast<DWORD>(E_FAIL));   // no thread yet
  ASSERT_TRUE(worker.Create());
  EXPECT_FALSE(worker.Create());
  EXPECT_EQ(worker.CallWorker(21), 42u);
  EXPECT_EQ(worker.CallWorker(0), 0u);
  worker.Close();
  EXPECT_FALSE(worker.ThreadExists());
}

TEST(AMThread, CallerIsFreedWhenTheWorkerEndsWithoutReplying) {
  CDoubler worker;
  ASSERT_TRUE(worker.Create());
  EXPECT_EQ(worker.CallWorker(99), static_cast<DWORD>(E_FAIL));
}

TEST(AMThread, CheckRequestDoesNotWait) {
  struct CPoller : CAMThread {
    std::atomic<int> polls{0};
    ~CPoller() override { Close(); }
    DWORD ThreadProc() override {
      DWORD request = 0;
      while (!CheckRequest(&request)) polls++;
      Reply(request);
      return 0;
    }
  } poller;
  ASSERT_TRUE(poller.Create());
  while (poller.polls == 0) Sleep(1);
  EXPECT_EQ(poller.CallWorker(7), 7u);
}

TEST(AMEvent, AutoAndManualReset) {
  CAMEvent autoReset;
  autoReset.Set();
  EXPECT_TRUE(autoReset.Check());
  EXPECT_FALSE(autoReset.Check());
  CAMEvent manual(TRUE);
  manual.Set();
  EXPECT_TRUE(manual.Check());
  EXPECT_TRUE(manual.Check());
  manual.Reset();
  EXPECT_FALSE(manual.Wait(0));
}

// An outer object that aggregates a memory allocator and counts the calls that reach it.
struct COuter : public IUnknown {
  IUnknown* inner = nullptr;
  LONG refs = 1;
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown) {
      *ppv = this;
      AddRef();
      return S_OK;
    }
    return inner->QueryInterface(riid, ppv);
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  STDMETHODIMP_(ULONG) Release() override { return --refs; }
};

TEST(Unknown, AggregatedObjectDelegatesToItsOwner) {
  COuter outer;
  HRESULT hr = S_OK;
  CUnknown* allocator = CMemAllocator::CreateInstance(&outer, &hr);
  ASSERT_EQ(hr, S_OK);
  allocator->NonDelegatingAddRef();
  outer.inner = allocator->NonDelegatingUnknown();

  IMemAllocator* pAlloc = nullptr;
  ASSERT_EQ(outer.QueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(&pAlloc)), S_OK);
  EXPECT_EQ(outer.refs, 2);   // the interface's reference is the owner's
  IUnknown* identity = nullptr;
  ASSERT_EQ(pAlloc->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
  EXPECT_EQ(identity, &outer);
  identity->Release();
  pAlloc->Release();
  EXPECT_EQ(outer.refs, 1);
  // The owner's own reference on the inner object ends it.
  EXPECT_EQ(outer.inner->Release(), 0u);
}

TEST(RefTime, Units) {
  // LONG milliseconds; a 64-bit value would be taken as 100 ns units.
  const LONG ms = 1500, more = 500;
  CRefTime t(ms);
  EXPECT_EQ(t.GetUnits(), 15000000);
  EXPECT_EQ(t.Millisecs(), 1500);
  t += CRefTime(more);
  EXPECT_EQ(t.Millisecs(), 2000);
}

}  // namespace
