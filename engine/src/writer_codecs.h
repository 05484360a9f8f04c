// The movie writer's codecs as its plug-in description lists them: the engine learns from it what it can ask
// for, and hands the chosen codec back in the job's settings.
#pragma once

#include <streams.h>

#include <string>
#include <vector>

namespace engine {

struct WriterProfile {
  std::string name;
  std::string uuid;
  long width = 0;
  long height = 0;
  double frameRate = 0;
  bool interlaced = false;
};

// A range the description offers ("video-rate", the MPEG-4 codec's frame size).
struct WriterRange {
  bool present = false;
  unsigned long defaultValue = 0;
  unsigned long minimum = 0;
  unsigned long maximum = 0;
  unsigned long step = 0;
};

// An AAC profile the description offers: its name and bit rate, handed back as they stand.
struct WriterAacProfile {
  std::string name;
  unsigned long bitRate = 0;
};

struct WriterCodec {
  std::string name;
  std::string type;   // "movie", "video" or "audio"
  std::string uuid;   // as the description writes it
  std::vector<WriterProfile> profiles;
  WriterRange videoRate;
  WriterRange frameWidth;
  WriterRange frameHeight;
  std::vector<double> frameRates;
  std::vector<WriterAacProfile> aacProfiles;

  // Takes only video already compressed in its own format and passes it through.
  bool IsDirectConvert() const;
};

// The codecs of the writer's description (IPluginSettings::GetDescription), in its order.
HRESULT ReadWriterCodecs(IBaseFilter* pWriter, std::vector<WriterCodec>* pCodecs, std::string* pWhy);

// The codec of the name, compared without regard to case; null when there is none.
const WriterCodec* FindWriterCodec(const std::vector<WriterCodec>& codecs, const std::string& name);
const WriterProfile* FindWriterProfile(const WriterCodec& codec, const std::string& name);

}  // namespace engine
