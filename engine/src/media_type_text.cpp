/*
 * Writes an AM_MEDIA_TYPE as text, one "PIN name value" line per field. WriteMediaType always
 * writes the seven general fields. When a format block is present and large enough, it adds the
 * fields of a VIDEOINFOHEADER, of an MPEG2VIDEOINFO (its VIDEOINFOHEADER2 plus the sequence header
 * in hex), or of a WAVEFORMATEX. WriteBitmapInfo serves both video layouts.
 */
#include "media_type_text.h"

#include "com_ref.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

namespace engine {
namespace {

std::string GuidText(REFGUID guid) {
  std::string text = com::GuidToString(guid);
  // Upper-casing prints every GUID in one case.
  for (char& c : text) c = (char)std::toupper((unsigned char)c);
  return text;
}

std::string RectText(const RECT& r) {
  // The fields are joined by spaces in the order left top right bottom, as in 0 0 720 576.
  return std::to_string(r.left) + ' ' + std::to_string(r.top) + ' ' + std::to_string(r.right) + ' ' +
         std::to_string(r.bottom);
}

void WriteBitmapInfo(std::ostream& out, const std::string& pin, const BITMAPINFOHEADER& bmi) {
  char compression[16];
  // Eight hex digits; a biCompression of 0 prints as 0x00000000.
  std::snprintf(compression, sizeof compression, "0x%08X", (unsigned)bmi.biCompression);
  out << pin << " biSize " << bmi.biSize << '\n'
      << pin << " biWidth " << bmi.biWidth << '\n'
      << pin << " biHeight " << bmi.biHeight << '\n'
      << pin << " biPlanes " << bmi.biPlanes << '\n'
      << pin << " biBitCount " << bmi.biBitCount << '\n'
      << pin << " biCompression " << compression << '\n'
      << pin << " biSizeImage " << bmi.biSizeImage << '\n'
      << pin << " biXPelsPerMeter " << bmi.biXPelsPerMeter << '\n'
      << pin << " biYPelsPerMeter " << bmi.biYPelsPerMeter << '\n';
}

}  // namespace

void WriteMediaType(std::ostream& out, const std::string& pin, const AM_MEDIA_TYPE& mt) {
  out << pin << " majortype " << GuidText(mt.majortype) << '\n'
      << pin << " subtype " << GuidText(mt.subtype) << '\n'
      << pin << " formattype " << GuidText(mt.formattype) << '\n'
      << pin << " bFixedSizeSamples " << mt.bFixedSizeSamples << '\n'
      << pin << " bTemporalCompression " << mt.bTemporalCompression << '\n'
      << pin << " lSampleSize " << mt.lSampleSize << '\n'
      << pin << " cbFormat " << mt.cbFormat << '\n';
  // With no format block, only the general fields are written.
  if (!mt.pbFormat) return;
  if (mt.formattype == FORMAT_VideoInfo && mt.cbFormat >= sizeof(VIDEOINFOHEADER)) {
    const auto& vih = *reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat);
    out << pin << " rcSource " << RectText(vih.rcSource) << '\n'
        << pin << " rcTarget " << RectText(vih.rcTarget) << '\n'
        << pin << " dwBitRate " << vih.dwBitRate << '\n'
        << pin << " AvgTimePerFrame " << vih.AvgTimePerFrame << '\n';
    WriteBitmapInfo(out, pin, vih.bmiHeader);
  } else if (mt.formattype == FORMAT_MPEG2Video && mt.cbFormat >= offsetof(MPEG2VIDEOINFO, dwSequenceHeader)) {
    const auto& info = *reinterpret_cast<const MPEG2VIDEOINFO*>(mt.pbFormat);
    const VIDEOINFOHEADER2& hdr = info.hdr;
    out << pin << " rcSource " << RectText(hdr.rcSource) << '\n'
        << pin << " rcTarget " << RectText(hdr.rcTarget) << '\n'
        << pin << " dwBitRate " << hdr.dwBitRate << '\n'
        << pin << " AvgTimePerFrame " << hdr.AvgTimePerFrame << '\n'
        << pin << " dwPictAspectRatioX " << hdr.dwPictAspectRatioX << '\n'
        << pin << " dwPictAspectRatioY " << hdr.dwPictAspectRatioY << '\n';
    WriteBitmapInfo(out, pin, hdr.bmiHeader);
    // With cbFormat 10 bytes past dwSequenceHeader and cbSequenceHeader 40, room is 10, so 10
    // bytes are printed and none past cbFormat.
    const size_t room = mt.cbFormat - offsetof(MPEG2VIDEOINFO, dwSequenceHeader);
    out << pin << " cbSequenceHeader " << info.cbSequenceHeader << '\n'
        << pin << " dwProfile " << info.dwProfile << '\n'
        << pin << " dwLevel " << info.dwLevel << '\n'
        << pin << " sequenceHeader "
        << HexBytes(mt.pbFormat + offsetof(MPEG2VIDEOINFO, dwSequenceHeader),
                    std::min<size_t>(room, info.cbSequenceHeader))
        << '\n';
  } else if (mt.formattype == FORMAT_WaveFormatEx && mt.cbFormat >= sizeof(WAVEFORMATEX)) {
    WAVEFORMATEX wf;
    // Through this memcpy the fields are read from a local, whatever the alignment of pbFormat.
    std::memcpy(&wf, mt.pbFormat, sizeof wf);
    out << pin << " wFormatTag " << wf.wFormatTag << '\n'
        << pin << " nChannels " << wf.nChannels << '\n'
        << pin << " nSamplesPerSec " << wf.nSamplesPerSec << '\n'
        << pin << " nAvgBytesPerSec " << wf.nAvgBytesPerSec << '\n'
        << pin << " nBlockAlign " << wf.nBlockAlign << '\n'
        << pin << " wBitsPerSample " << wf.wBitsPerSample << '\n'
        << pin << " cbSize " << wf.cbSize << '\n';
  }
}


}  // namespace engine
