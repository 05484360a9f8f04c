#include "ConversionBands.h"

#include <system_error>

CConversionBands::CConversionBands(int helpers) {
  for (int i = 0; i < helpers; ++i) {
    try {
      m_helpers.emplace_back(&CConversionBands::HelperLoop, this);
    } catch (const std::system_error&) {
      break;   // fewer threads, more bands each
    }
  }
}

CConversionBands::~CConversionBands() {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_quit = true;
  }
  m_work.notify_all();
  for (std::thread& helper : m_helpers) helper.join();
}

void CConversionBands::Run(const std::function<void(int)>& band) {
  std::unique_lock<std::mutex> lock(m_lock);
  m_band = &band;
  m_bands = Bands();
  m_next = 0;
  m_unfinished = m_bands;
  if (!m_helpers.empty()) m_work.notify_all();
  RunBands(lock);
  // Only bands a helper has taken are left: each is running.
  m_done.wait(lock, [this] { return m_unfinished == 0; });
  m_band = nullptr;
}

void CConversionBands::RunBands(std::unique_lock<std::mutex>& lock) {
  while (m_next < m_bands) {
    const int index = m_next++;
    const std::function<void(int)>* band = m_band;
    lock.unlock();
    (*band)(index);
    lock.lock();
    if (--m_unfinished == 0) m_done.notify_one();
  }
}

void CConversionBands::HelperLoop() {
  std::unique_lock<std::mutex> lock(m_lock);
  for (;;) {
    m_work.wait(lock, [this] { return m_quit || m_next < m_bands; });
    if (m_quit) return;
    RunBands(lock);
  }
}
