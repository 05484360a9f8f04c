// What the filter tests share: ProRes input types as the source filter announces them, filters made through
// the module's class-factory entry, and a graph of push source, Movunpack and recording sink.
#pragma once

#include "Movunpack.h"
#include "prores_fixture.h"
#include "testsupport/FilterGraph.h"

#include <dshow_testfilters/test_filters.h>

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

constexpr REFERENCE_TIME kFrameTime = 400000;   // 25 frames per second
constexpr DWORD kApcn = 0x6170636E;

inline CMediaType ProResType(RECT source, RECT target, LONG bitmapWidth, LONG bitmapHeight,
                             const GUID& subtype = MEDIASUBTYPE_ProRes) {
  CMediaType mt;
  mt.InitMediaType();
  mt.SetType(&MEDIATYPE_Video);
  mt.SetSubtype(&subtype);
  mt.SetFormatType(&FORMAT_VideoInfo);
  VIDEOINFOHEADER vih{};
  vih.rcSource = source;
  vih.rcTarget = target;
  vih.AvgTimePerFrame = kFrameTime;
  vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  vih.bmiHeader.biWidth = bitmapWidth;
  vih.bmiHeader.biHeight = bitmapHeight;
  vih.bmiHeader.biPlanes = 1;
  vih.bmiHeader.biBitCount = 24;
  vih.bmiHeader.biCompression = kApcn;
  mt.SetFormat(reinterpret_cast<const BYTE*>(&vih), sizeof vih);
  return mt;
}

// As the source filter announces ProRes: rcSource the coded size, rcTarget the display size.
inline CMediaType ProResType(LONG codedWidth, LONG height, LONG displayWidth,
                             const GUID& subtype = MEDIASUBTYPE_ProRes) {
  return ProResType({0, 0, codedWidth, height}, {0, 0, displayWidth, height}, codedWidth, height, subtype);
}

struct FilterRelease {
  void operator()(CMovunpack* p) const { p->Release(); }
};
using FilterPtr = std::unique_ptr<CMovunpack, FilterRelease>;

// A filter with one reference, made as the class factory makes it.
inline FilterPtr NewFilter() {
  HRESULT hr = S_OK;
  auto* filter = static_cast<CMovunpack*>(DecompressorFilter::CreateInstance(nullptr, &hr));
  EXPECT_EQ(hr, S_OK);
  if (!filter) return nullptr;
  filter->NonDelegatingAddRef();
  return FilterPtr(filter);
}

// Frames timed one after the other through source, Movunpack and sink, run to the end of the stream.
class CProResGraph {
 public:
  CProResGraph() {
    EXPECT_EQ(zarn::test::CreateFilterGraph(&m_graph, &m_control, &m_events), S_OK);
  }
  ~CProResGraph() {
    if (!m_graph) return;
    m_control->Stop();
    for (IBaseFilter* f : m_owned) f->Release();
    m_events->Release();
    m_control->Release();
    m_graph->Release();
  }
  CProResGraph(const CProResGraph&) = delete;
  CProResGraph& operator=(const CProResGraph&) = delete;

  void Run(const CMediaType& type, const std::vector<Frame>& frames) {
    ASSERT_NE(m_graph, nullptr);
    PushSourceConfig config;
    config.types = {type};
    size_t largest = 0;
    for (const Frame& f : frames) largest = std::max(largest, f.size());
    config.bufferSize = static_cast<LONG>(largest);
    for (size_t i = 0; i < frames.size(); ++i)
      config.items.push_back(PushItem::Timed(frames[i], i * kFrameTime, (i + 1) * kFrameTime));
    CTestPushSource* source = Add(CTestPushSource::Create(config), u"Source");
    m_filter = Add(NewFilter().release(), u"Movunpack");
    m_sink = Add(CTestSink::Create({}), u"Sink");
    ASSERT_EQ(m_graph->ConnectDirect(source->OutputPin(), m_filter->InputPin(), nullptr), S_OK);
    ASSERT_EQ(m_graph->ConnectDirect(m_filter->OutputPin(), m_sink->InputPin(), nullptr), S_OK);
    ASSERT_EQ(m_control->Run(), S_OK);
    LONG code = 0;
    ASSERT_EQ(m_events->WaitForCompletion(60000, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
  }

  // The samples that reached the sink, checked for their times and length, each with the index its times give.
  std::vector<std::pair<size_t, Frame>> Received(int width, int height) {
    std::vector<std::pair<size_t, Frame>> received;
    if (!m_sink) return received;
    size_t ends = 0;
    for (const SinkRecord& r : m_sink->Records()) {
      if (r.kind == SinkRecord::EndOfStream) ++ends;
      if (r.kind != SinkRecord::Sample) continue;
      EXPECT_EQ(ends, 0u) << "a sample after the end of the stream";
      EXPECT_EQ(r.timeResult, S_OK);
      EXPECT_EQ(r.stop - r.start, kFrameTime);
      EXPECT_EQ(r.actual, width * height * 3);
      received.emplace_back(static_cast<size_t>(r.start / kFrameTime), r.data);
    }
    EXPECT_EQ(ends, 1u);
    return received;
  }

 private:
  template <class T>
  T* Add(T* filter, const char16_t* name) {
    m_owned.push_back(filter);
    EXPECT_TRUE(SUCCEEDED(m_graph->AddFilter(filter, name)));
    return filter;
  }

  IFilterGraph* m_graph = nullptr;
  IMediaControl* m_control = nullptr;
  IMediaEvent* m_events = nullptr;
  std::vector<IBaseFilter*> m_owned;
  CMovunpack* m_filter = nullptr;
  CTestSink* m_sink = nullptr;
};
