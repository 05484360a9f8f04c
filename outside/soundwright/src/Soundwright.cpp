#include "Soundwright.h"

#include "XmlDomHelper.h"
#include "XmlTextAttributes.h"

#include <climits>
#include <cstring>
#include <new>

#include <dlfcn.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

namespace {

// libswresample brings in libsoxr, and libsoxr the OpenMP runtime (libgomp), whose initializer makes an allocation
// it keeps for the life of the process. Unloaded again with the module that brought it in, the runtime would
// leave that allocation behind unreachable: it stays loaded, as it would in a process that had loaded it first.
[[maybe_unused]] const bool g_openMpRuntimeKept =
    dlopen("libgomp.so.1", RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;

constexpr WORD kMaxChannels = 64;
constexpr DWORD kMaxRate = 768000;

// The sample format the resampler works on for a PCM or float input; 24-bit samples are widened to 32 bits.
AVSampleFormat InputFormat(const WAVEFORMATEX& format) {
  if (format.wFormatTag == WAVE_FORMAT_IEEE_FLOAT) return format.wBitsPerSample == 32 ? AV_SAMPLE_FMT_FLT : AV_SAMPLE_FMT_NONE;
  if (format.wFormatTag != WAVE_FORMAT_PCM) return AV_SAMPLE_FMT_NONE;
  switch (format.wBitsPerSample) {
    case 8: return AV_SAMPLE_FMT_U8;
    case 16: return AV_SAMPLE_FMT_S16;
    case 24:
    case 32: return AV_SAMPLE_FMT_S32;
    default: return AV_SAMPLE_FMT_NONE;
  }
}

AVSampleFormat OutputFormat(const WAVEFORMATEX& format) {
  if (format.wFormatTag != WAVE_FORMAT_PCM) return AV_SAMPLE_FMT_NONE;
  switch (format.wBitsPerSample) {
    case 16: return AV_SAMPLE_FMT_S16;
    case 24:
    case 32: return AV_SAMPLE_FMT_S32;
    default: return AV_SAMPLE_FMT_NONE;
  }
}

bool Usable(const WAVEFORMATEX& format) {
  return format.nChannels >= 1 && format.nChannels <= kMaxChannels && format.nSamplesPerSec >= 1 &&
         format.nSamplesPerSec <= kMaxRate;
}

// Block align as the samples are packed, whatever the record claims.
LONG FrameBytes(const WAVEFORMATEX& format) { return format.nChannels * (format.wBitsPerSample / 8); }

}  // namespace

CSoundwright::CSoundwright() = default;

CSoundwright::~CSoundwright() { Close(); }

void CSoundwright::Close() {
  swr_free(&m_pResampler);
  m_bOpen = false;
  m_partial.clear();
  m_ready.clear();
  m_current = Output();
  m_bTimed = false;
  m_framesOut = 0;
}

HRESULT CSoundwright::Open(const WAVEFORMATEX* pInput, const WAVEFORMATEX* pOutput) {
  if (!pInput || !pOutput) return E_POINTER;
  const AVSampleFormat inFormat = InputFormat(*pInput);
  const AVSampleFormat outFormat = OutputFormat(*pOutput);
  if (inFormat == AV_SAMPLE_FMT_NONE || outFormat == AV_SAMPLE_FMT_NONE || !Usable(*pInput) || !Usable(*pOutput))
    return E_INVALIDARG;
  Close();
  m_in = *pInput;
  m_out = *pOutput;
  m_inFormat = inFormat;
  m_outFormat = outFormat;
  m_bIdentity = m_in.wFormatTag == m_out.wFormatTag && m_in.nChannels == m_out.nChannels &&
                m_in.nSamplesPerSec == m_out.nSamplesPerSec && m_in.wBitsPerSample == m_out.wBitsPerSample;
  if (!m_bIdentity) {
    AVChannelLayout inLayout, outLayout;
    av_channel_layout_default(&inLayout, m_in.nChannels);
    av_channel_layout_default(&outLayout, m_out.nChannels);
    int result = swr_alloc_set_opts2(&m_pResampler, &outLayout, outFormat, static_cast<int>(m_out.nSamplesPerSec),
                                     &inLayout, inFormat, static_cast<int>(m_in.nSamplesPerSec), 0, nullptr);
    if (result >= 0) result = swr_init(m_pResampler);
    av_channel_layout_uninit(&inLayout);
    av_channel_layout_uninit(&outLayout);
    if (result < 0) {
      swr_free(&m_pResampler);
      return result == AVERROR(ENOMEM) ? E_OUTOFMEMORY : E_INVALIDARG;
    }
  }
  m_bOpen = true;
  return S_OK;
}

HRESULT CSoundwright::Queue(std::vector<BYTE> data, LONGLONG frames) {
  if (frames <= 0) return S_OK;
  Output output;
  output.time = m_base + m_framesOut * UNITS / static_cast<LONGLONG>(m_out.nSamplesPerSec);
  output.data = std::move(data);
  m_framesOut += frames;
  m_ready.push_back(std::move(output));
  return S_OK;
}

HRESULT CSoundwright::Convert(const BYTE* pFrames, LONG frames) {
  const BYTE* pFeed = pFrames;
  if (pFrames && m_in.wFormatTag == WAVE_FORMAT_PCM && m_in.wBitsPerSample == 24) {
    // Packed 24-bit samples become the top three bytes of 32-bit ones.
    const size_t samples = static_cast<size_t>(frames) * m_in.nChannels;
    m_widened.resize(samples * 4);
    for (size_t i = 0; i < samples; ++i) {
      m_widened[i * 4] = 0;
      std::memcpy(&m_widened[i * 4 + 1], pFrames + i * 3, 3);
    }
    pFeed = m_widened.data();
  }
  const int capacity = swr_get_out_samples(m_pResampler, frames);
  if (capacity < 0) return E_FAIL;
  if (capacity == 0) {
    if (pFeed && swr_convert(m_pResampler, nullptr, 0, &pFeed, frames) < 0) return E_FAIL;
    return S_OK;
  }
  const int outSampleBytes = av_get_bytes_per_sample(static_cast<AVSampleFormat>(m_outFormat));
  std::vector<BYTE> converted;
  try {
    converted.resize(static_cast<size_t>(capacity) * m_out.nChannels * outSampleBytes);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  uint8_t* pOut = converted.data();
  const int made = swr_convert(m_pResampler, &pOut, capacity, pFeed ? &pFeed : nullptr, pFeed ? frames : 0);
  if (made < 0) return E_FAIL;
  const size_t samples = static_cast<size_t>(made) * m_out.nChannels;
  if (m_out.wBitsPerSample == 24) {
    // Narrowed in place: the top three bytes of each 32-bit sample.
    for (size_t i = 0; i < samples; ++i) std::memmove(&converted[i * 3], &converted[i * 4 + 1], 3);
    converted.resize(samples * 3);
  } else {
    converted.resize(samples * outSampleBytes);
  }
  return Queue(std::move(converted), made);
}

HRESULT CSoundwright::PutSample(BYTE* pData, LONG cbData, REFERENCE_TIME tStart) {
  if (!m_bOpen) return E_UNEXPECTED;
  if (!pData && cbData > 0) return E_POINTER;
  if (cbData < 0) return E_INVALIDARG;
  if (!m_bTimed) {
    m_base = tStart;
    m_bTimed = true;
  }
  const LONG frameBytes = FrameBytes(m_in);
  // Whole sample frames: a partial one from the last buffer first, then this buffer's.
  std::vector<BYTE> joined;
  const BYTE* pFrames = pData;
  LONG bytes = cbData;
  if (!m_partial.empty()) {
    joined = std::move(m_partial);
    joined.insert(joined.end(), pData, pData + cbData);
    m_partial.clear();
    pFrames = joined.data();
    bytes = static_cast<LONG>(joined.size());
  }
  const LONG frames = bytes / frameBytes;
  const LONG used = frames * frameBytes;
  if (used < bytes) m_partial.assign(pFrames + used, pFrames + bytes);
  if (frames == 0) return S_OK;

  if (m_bIdentity) {
    try {
      return Queue(std::vector<BYTE>(pFrames, pFrames + used), frames);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
  }
  return Convert(pFrames, frames);
}

HRESULT CSoundwright::GetSample(BYTE** ppData, LONG* pcbData, REFERENCE_TIME* ptTime) {
  if (!ppData || !pcbData || !ptTime) return E_POINTER;
  *ppData = nullptr;
  *pcbData = 0;
  *ptTime = 0;
  m_current = Output();
  if (m_ready.empty()) return S_OK;
  m_current = std::move(m_ready.front());
  m_ready.pop_front();
  *ppData = m_current.data.data();
  *pcbData = static_cast<LONG>(m_current.data.size());
  *ptTime = m_current.time;
  return S_OK;
}

HRESULT CSoundwright::SetFlushInProcess() {
  if (m_bOpen && m_pResampler) {
    // Drains the resampler's delay line; the filter keeps it ready for a further stream.
    while (swr_get_delay(m_pResampler, m_out.nSamplesPerSec) > 0) {
      const size_t before = m_ready.size();
      if (FAILED(Convert(nullptr, 0)) || m_ready.size() == before) break;
    }
  }
  m_partial.clear();
  return m_ready.empty() ? S_FALSE : S_OK;
}

HRESULT CSoundwright::GetFilter(IXMLDOMDocument* pDocument, IXMLDOMNode* pParent) {
  if (!pDocument || !pParent) return E_POINTER;
  return AppendDescribedElement(pDocument, pParent, u"filter", CLSID_SoundwrightFilter,
                                {{u"type", u"audio"},
                                 {u"name", u"Soundwright"},
                                 {u"standard", u"Converts audio to the sample size, rate and channel count of the movie"}});
}

HRESULT CSoundwright::SetFilter(IXMLDOMNode* pFilter) {
  if (!pFilter) return E_POINTER;
  return XmlDomHelper::CheckNodeName(pFilter, u"filter");
}

HRESULT CSoundwright::SetLabel(IXMLDOMNode* pLabel) {
  if (!pLabel) return E_POINTER;
  return XmlDomHelper::CheckNodeName(pLabel, u"label");
}
