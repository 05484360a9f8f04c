// What every connection of the simulated device shares: its options and clips, its capture queue, its
// DNS-SD record, its fault state and its report lines.
#pragma once

#include "DeviceAnnouncer.h"
#include "DeviceOptions.h"
#include "DeviceQueue.h"
#include "KemuClip.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The audio channels the device sends with every stream.
constexpr DWORD kDeviceAudioChannels = 8;

class CDevice {
 public:
  // Opens every clip; false with a reason when one cannot be served.
  bool Open(const DeviceOptions& options, std::string* pError);
  // Publishes the DNS-SD record for the control port the device listens on.
  bool Publish(uint16_t port, std::string* pError);

  const DeviceOptions& Options() const { return m_options; }
  const std::string& Address() const { return m_options.address; }
  // The clip served for a stream type; null when there is none.
  const CKemuClip* ClipFor(const std::string& type) const;
  CDeviceQueue& Queue() { return *m_queue; }

  // The body of the text-record answer: the same values as the DNS-SD record.
  std::string TextRecordBody() const;
  std::string NewSessionId();

  // Faults.
  bool TakeBusyAnswer();
  bool Silenced() const { return m_silenced; }
  // Goes silent when the method is the one the options name; true when silent now.
  bool SilenceFor(const std::string& method);
  void Silence() { m_silenced = true; }
  void PlayStarted();
  void FrameSent();

  // One line on standard output for whoever started the simulator.
  static void Report(const std::string& line);

 private:
  void CheckVanish(uint64_t framesSent);

  DeviceOptions m_options;
  std::vector<std::unique_ptr<CKemuClip>> m_clips;
  std::string m_format;
  CDeviceAnnouncer m_announcer;
  std::unique_ptr<CDeviceQueue> m_queue;
  std::atomic<uint32_t> m_busyAnswers{0};
  std::atomic<bool> m_silenced{false};
  std::atomic<uint64_t> m_framesSent{0};
  std::atomic<uint32_t> m_sessions{0};
};
