// Codec descriptors: what one entry of a writer's codec table says of itself in the plug-in description (a
// "codec" element with its parameters and options, each with its default, its kind of choice and its display
// name), and what the writer's own descriptor adds.
#pragma once

#include <msxml.h>

#include <optional>
#include <string>
#include <vector>

enum CodecDescriptorType : LONG { CodecTypeVideo = 0, CodecTypeAudio = 1, CodecTypeMovie = 2 };

struct CodecRange {
  LONG defaultValue;
  LONG minimum;
  LONG maximum;
  LONG step;
};

struct FrameWindowChoice {
  LPCWSTR text;
  DWORD gopLength;
  DWORD subLength;
};

enum VideoFrameMode : LONG { FrameModeInterlaced = 1, FrameModeProgressive = 2 };

struct VideoProfile {
  LPCWSTR name;
  GUID uuid;
  LONG width;
  LONG height;
  double rate;
  VideoFrameMode mode;
};

struct AacProfile {
  LPCWSTR name;
  DWORD bitRate;
  WORD channels;
  DWORD sampleRate;
};

class CCodecDescriptor {
 public:
  CCodecDescriptor() = default;
  virtual ~CCodecDescriptor() = default;
  CCodecDescriptor(const CCodecDescriptor&) = delete;
  CCodecDescriptor& operator=(const CCodecDescriptor&) = delete;

  // E_POINTER for a null text, E_OUTOFMEMORY when a copy cannot be had; the same for every setter below.
  virtual HRESULT Init(REFGUID uuid, LPCWSTR name, CodecDescriptorType type, LPCWSTR standard);
  // Builds the "codec" element and appends it to the parent after all its content; on failure nothing is
  // appended.
  virtual HRESULT GetDescription(IXMLDOMDocument* pDocument, IXMLDOMNode* pParent);
  virtual HRESULT AppendOptions(IXMLDOMDocument* pDocument, IXMLDOMElement* pCodec) = 0;

  HRESULT SetHelpPage(LPCWSTR page);
  HRESULT SetCodecRate(const CodecRange& range, LPCWSTR displayName);
  HRESULT SetVideoRate(const CodecRange& range, LPCWSTR displayName);
  HRESULT SetFrameWidthRange(const CodecRange& range, LPCWSTR displayName);
  HRESULT SetFrameHeightRange(const CodecRange& range, LPCWSTR displayName);
  HRESULT SetFrameWindowRange(const CodecRange& range, LPCWSTR displayName);
  HRESULT SetFixedFrameWidth(LONG width, LPCWSTR displayName);
  HRESULT SetFixedFrameHeight(LONG height, LPCWSTR displayName);
  // Lists end at their first zero (a null text for the texts).
  HRESULT SetFrameRates(const double* rates, bool suggestive, LPCWSTR displayName);
  HRESULT SetFrameWindowChoices(const FrameWindowChoice* choices, LPCWSTR displayName);
  HRESULT SetAudioRates(const DWORD* rates, LPCWSTR displayName);
  HRESULT SetChannels(const DWORD* counts, LPCWSTR displayName);
  HRESULT SetSampleRates(const DWORD* rates, LPCWSTR displayName);
  HRESULT SetSampleSizes(const DWORD* sizes, LPCWSTR displayName);
  HRESULT SetExtensions(const LPCWSTR* extensions, LPCWSTR displayName);
  HRESULT SetExtension(LPCWSTR extension);

  const GUID& Uuid() const { return m_uuid; }
  CodecDescriptorType Type() const { return m_type; }
  const std::u16string& Name() const { return m_name; }
  // The GOP length and sub-length of the frame-window choice whose text equals text; false when none.
  bool FindFrameWindowChoice(std::u16string_view text, DWORD* gopLength, DWORD* subLength) const;

 protected:
  template <class T>
  struct Named {
    T value;
    std::u16string displayName;
  };
  struct Choice {
    std::u16string text;
    DWORD gopLength;
    DWORD subLength;
  };

  HRESULT SetNumberList(const DWORD* values, LPCWSTR displayName, std::optional<Named<std::vector<DWORD>>>* pList);

  GUID m_uuid{};
  std::u16string m_name;
  CodecDescriptorType m_type = CodecTypeVideo;
  std::u16string m_standard;
  std::optional<std::u16string> m_helpPage;
  std::optional<Named<CodecRange>> m_codecRate, m_videoRate, m_frameWidthRange, m_frameHeightRange,
      m_frameWindowRange;
  std::optional<Named<LONG>> m_fixedFrameWidth, m_fixedFrameHeight;
  std::optional<Named<std::vector<double>>> m_frameRates;
  bool m_frameRatesSuggestive = false;
  std::optional<Named<std::vector<Choice>>> m_frameWindowChoices;
  std::optional<Named<std::vector<DWORD>>> m_audioRates, m_channels, m_sampleRates, m_sampleSizes;
  std::optional<Named<std::vector<std::u16string>>> m_extensions;
  std::optional<std::u16string> m_extension;
};

// The movie writer's descriptor: video profiles, AAC profiles, audio tracks and the writer's options.
class CFCPCodecDescriptor : public CCodecDescriptor {
 public:
  HRESULT AppendOptions(IXMLDOMDocument* pDocument, IXMLDOMElement* pCodec) override;

  // Tables end at a record with a null name.
  void SetVideoProfiles(const VideoProfile* profiles) { m_pVideoProfiles = profiles; }
  void SetAacProfiles(const AacProfile* profiles) { m_pAacProfiles = profiles; }
  // A zero-terminated list.
  void SetTrackCounts(const DWORD* counts) { m_pTrackCounts = counts; }
  void SetAudioTrackEnables(DWORD count) { m_audioTrackEnables = count; }
  void SetQualityRange(const CodecRange& range) { m_quality = range; }
  // 0 auto detect, 1 upper field first, 2 lower field first.
  void SetFieldOrderChoice(DWORD current) { m_fieldOrder = current; }
  void SetFourcc(DWORD fourcc) { m_fourcc = fourcc; }
  DWORD Fourcc() const { return m_fourcc; }
  void SetBigEndianOption(bool on) { m_bigEndianOption = on; }
  void SetDnxhdQualityOption(bool on) { m_dnxhdQualityOption = on; }
  void SetStreamingOption(bool on) { m_streamingOption = on; }
  void SetFastStartOption(bool on) { m_fastStartOption = on; }

 private:
  const VideoProfile* m_pVideoProfiles = nullptr;
  std::optional<DWORD> m_fieldOrder;
  DWORD m_fourcc = 0;
  const AacProfile* m_pAacProfiles = nullptr;
  std::optional<CodecRange> m_quality;
  const DWORD* m_pTrackCounts = nullptr;
  DWORD m_audioTrackEnables = 0;
  bool m_bigEndianOption = false;
  bool m_dnxhdQualityOption = false;
  bool m_streamingOption = false;
  bool m_fastStartOption = false;
};

// The folder of the help pages: the owner identifier as folders, then the engine's plug-in folder.
extern const char16_t kHelpPageFolder[];
