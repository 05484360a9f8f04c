#include <streams.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>

namespace {

// An allocator committed with the given properties, released at the end of the test.
class Allocator : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(CreateMemoryAllocator(&alloc_), S_OK); }
  void TearDown() override {
    if (alloc_) alloc_->Release();
  }
  void Commit(LONG buffers, LONG size) {
    ALLOCATOR_PROPERTIES req{buffers, size, 1, 0}, actual{};
    ASSERT_EQ(alloc_->SetProperties(&req, &actual), S_OK);
    ASSERT_EQ(alloc_->Commit(), S_OK);
  }
  IMemAllocator* alloc_ = nullptr;
};

TEST_F(Allocator, BlockingGetBufferWakesWhenASampleIsReleased) {
  Commit(1, 100);
  IMediaSample* first = nullptr;
  ASSERT_EQ(alloc_->GetBuffer(&first, nullptr, nullptr, 0), S_OK);

  std::atomic<bool> got{false};
  IMediaSample* second = nullptr;
  HRESULT hr = E_FAIL;
  std::thread waiter([&] {
    hr = alloc_->GetBuffer(&second, nullptr, nullptr, 0);
    got = true;
  });
  // The waiter cannot have a buffer while the only one is out.
  IMediaSample* none = nullptr;
  EXPECT_EQ(alloc_->GetBuffer(&none, nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_TIMEOUT);
  EXPECT_FALSE(got);
  first->Release();
  waiter.join();
  EXPECT_EQ(hr, S_OK);
  ASSERT_NE(second, nullptr);
  second->Release();
}

TEST_F(Allocator, DecommitFailsWaitersAndLaterCalls) {
  Commit(1, 100);
  IMediaSample* held = nullptr;
  ASSERT_EQ(alloc_->GetBuffer(&held, nullptr, nullptr, 0), S_OK);
  HRESULT hr = S_OK;
  std::thread waiter([&] {
    IMediaSample* s = nullptr;
    hr = alloc_->GetBuffer(&s, nullptr, nullptr, 0);
  });
  // Decommit wakes the waiter whether it is already waiting or about to.
  ASSERT_EQ(alloc_->Decommit(), S_OK);
  waiter.join();
  EXPECT_EQ(hr, VFW_E_NOT_COMMITTED);
  IMediaSample* later = nullptr;
  EXPECT_EQ(alloc_->GetBuffer(&later, nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
  EXPECT_EQ(later, nullptr);
  // The buffer still out comes back normally, and a new commit works.
  held->Release();
  ASSERT_EQ(alloc_->Commit(), S_OK);
  ASSERT_EQ(alloc_->GetBuffer(&later, nullptr, nullptr, 0), S_OK);
  later->Release();
}

TEST_F(Allocator, GrantedPropertiesHonourAlignmentAndPrefix) {
  struct Case {
    LONG buffers, size, align, prefix;
  } cases[] = {{3, 100, 1, 0}, {2, 100, 16, 0}, {2, 1000, 64, 8}, {4, 1, 4096, 100}, {1, 8294400, 32, 0}};
  for (const Case& c : cases) {
    IMemAllocator* a = nullptr;
    ASSERT_EQ(CreateMemoryAllocator(&a), S_OK);
    ALLOCATOR_PROPERTIES req{c.buffers, c.size, c.align, c.prefix}, actual{};
    ASSERT_EQ(a->SetProperties(&req, &actual), S_OK);
    EXPECT_EQ(actual.cBuffers, c.buffers);
    EXPECT_GE(actual.cbBuffer, c.size);
    EXPECT_EQ(actual.cbAlign, c.align);
    EXPECT_EQ(actual.cbPrefix, c.prefix);
    ASSERT_EQ(a->Commit(), S_OK);
    std::vector<IMediaSample*> samples;
    for (LONG i = 0; i < c.buffers; ++i) {
      IMediaSample* s = nullptr;
      ASSERT_EQ(a->GetBuffer(&s, nullptr, nullptr, AM_GBF_NOWAIT), S_OK);
      BYTE* p = nullptr;
      ASSERT_EQ(s->GetPointer(&p), S_OK);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % c.align, 0u) << c.align;
      EXPECT_EQ(s->GetSize(), actual.cbBuffer);
      // The whole buffer and its prefix are ours to write.
      std::memset(p - c.prefix, 0xAB, c.prefix + s->GetSize());
      samples.push_back(s);
    }
    for (IMediaSample* s : samples) s->Release();
    a->Release();
  }
}

TEST_F(Allocator, RefusesBadProperties) {
  ALLOCATOR_PROPERTIES actual{};
  struct Case {
    ALLOCATOR_PROPERTIES req;
    HRESULT hr;
  } cases[] = {
      {{1, 100, 0, 0}, VFW_E_BADALIGN},
      {{1, 100, 3, 0}, VFW_E_BADALIGN},
      {{-1, 100, 1, 0}, E_INVALIDARG},
      {{1, -5, 1, 0}, E_INVALIDARG},
      {{1, 0x7FFFFFF0, 64, 0x7FFFFFF0}, E_OUTOFMEMORY},
  };
  for (Case& c : cases) EXPECT_EQ(alloc_->SetProperties(&c.req, &actual), c.hr);
  // Properties never set: nothing to commit.
  EXPECT_EQ(alloc_->Commit(), VFW_E_SIZENOTSET);

  Commit(2, 10);
  ALLOCATOR_PROPERTIES req{2, 20, 1, 0};
  EXPECT_EQ(alloc_->SetProperties(&req, &actual), VFW_E_ALREADY_COMMITTED);
  IMediaSample* s = nullptr;
  ASSERT_EQ(alloc_->GetBuffer(&s, nullptr, nullptr, 0), S_OK);
  alloc_->Decommit();
  EXPECT_EQ(alloc_->SetProperties(&req, &actual), VFW_E_BUFFERS_OUTSTANDING);
  s->Release();
  EXPECT_EQ(alloc_->SetProperties(&req, &actual), S_OK);
}

TEST_F(Allocator, SampleOutlivesTheCallersAllocatorReference) {
  Commit(1, 16);
  IMediaSample* s = nullptr;
  ASSERT_EQ(alloc_->GetBuffer(&s, nullptr, nullptr, 0), S_OK);
  alloc_->Decommit();
  alloc_->Release();
  alloc_ = nullptr;
  BYTE* p = nullptr;
  ASSERT_EQ(s->GetPointer(&p), S_OK);
  p[15] = 1;   // still valid memory: the sample holds its allocator
  s->Release();
}

TEST_F(Allocator, SampleTimesAndFlags) {
  Commit(1, 64);
  IMediaSample* s = nullptr;
  ASSERT_EQ(alloc_->GetBuffer(&s, nullptr, nullptr, 0), S_OK);
  REFERENCE_TIME start = 0, stop = 0;
  EXPECT_EQ(s->GetTime(&start, &stop), VFW_E_SAMPLE_TIME_NOT_SET);
  REFERENCE_TIME t0 = 100, t1 = 200;
  s->SetTime(&t0, nullptr);
  EXPECT_EQ(s->GetTime(&start, &stop), VFW_S_NO_STOP_TIME);
  EXPECT_EQ(start, 100);
  EXPECT_EQ(stop, 101);
  s->SetTime(&t0, &t1);
  EXPECT_EQ(s->GetTime(&start, &stop), S_OK);
  EXPECT_EQ(stop, 200);
  EXPECT_EQ(s->GetMediaTime(&start, &stop), VFW_E_MEDIA_TIME_NOT_SET);
  LONGLONG m0 = 5, m1 = 9;
  s->SetMediaTime(&m0, &m1);
  EXPECT_EQ(s->GetMediaTime(&start, &stop), S_OK);
  EXPECT_EQ(stop, 9);

  EXPECT_EQ(s->SetActualDataLength(65), VFW_E_BUFFER_OVERFLOW);
  EXPECT_EQ(s->SetActualDataLength(-1), E_INVALIDARG);
  EXPECT_EQ(s->SetActualDataLength(10), S_OK);
  EXPECT_EQ(s->GetActualDataLength(), 10);
  s->SetSyncPoint(TRUE);
  s->SetPreroll(TRUE);
  s->SetDiscontinuity(TRUE);
  EXPECT_EQ(s->IsSyncPoint(), S_OK);
  EXPECT_EQ(s->IsPreroll(), S_OK);
  EXPECT_EQ(s->IsDiscontinuity(), S_OK);

  AM_MEDIA_TYPE* pmt = nullptr;
  EXPECT_EQ(s->GetMediaType(&pmt), S_FALSE);
  EXPECT_EQ(pmt, nullptr);
  CMediaType mt(&MEDIATYPE_Audio);
  ASSERT_EQ(s->SetMediaType(&mt), S_OK);
  ASSERT_EQ(s->GetMediaType(&pmt), S_OK);
  EXPECT_TRUE(IsEqualGUID(pmt->majortype, MEDIATYPE_Audio));
  DeleteMediaType(pmt);

  // Properties read back as set; more bytes than the record has are refused.
  IMediaSample2* s2 = nullptr;
  ASSERT_EQ(s->QueryInterface(IID_IMediaSample2, reinterpret_cast<void**>(&s2)), S_OK);
  AM_SAMPLE2_PROPERTIES props{};
  ASSERT_EQ(s2->GetProperties(sizeof props, reinterpret_cast<BYTE*>(&props)), S_OK);
  EXPECT_EQ(props.lActual, 10);
  EXPECT_EQ(props.tStart, 100);
  EXPECT_TRUE(props.dwSampleFlags & AM_SAMPLE_TYPECHANGED);
  EXPECT_TRUE(props.dwSampleFlags & AM_SAMPLE_SPLICEPOINT);
  BYTE big[sizeof props + 8];
  EXPECT_EQ(s2->GetProperties(sizeof big, big), E_INVALIDARG);
  props.lActual = 1000;
  EXPECT_EQ(s2->SetProperties(sizeof props, reinterpret_cast<BYTE*>(&props)), VFW_E_BUFFER_OVERFLOW);
  s2->Release();

  // Back from the allocator, the sample is fresh.
  s->Release();
  ASSERT_EQ(alloc_->GetBuffer(&s, nullptr, nullptr, 0), S_OK);
  EXPECT_EQ(s->GetTime(&start, &stop), VFW_E_SAMPLE_TIME_NOT_SET);
  EXPECT_EQ(s->IsSyncPoint(), S_FALSE);
  EXPECT_EQ(s->GetMediaType(&pmt), S_FALSE);
  s->Release();
}

}  // namespace
