#include "ConversionBands.h"

#include <system_error>

CConversionBands::CConversionBands(int helpers) {
  for (int i = 1; i <= helpers; ++i) {
    try {
      m_helpers.emplace_back(&CConversionBands::HelperLoop, this, i);
    } catch (const std::system_error&) {
      break;   // fewer bands, each larger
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
  if (!m_helpers.empty()) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_band = &band;
    m_pending = static_cast<int>(m_helpers.size());
    ++m_round;
  }
  m_work.notify_all();
  band(0);
  std::unique_lock<std::mutex> lock(m_lock);
  m_done.wait(lock, [this] { return m_pending == 0; });
  m_band = nullptr;
}

void CConversionBands::HelperLoop(int index) {
  uint64_t seen = 0;
  std::unique_lock<std::mutex> lock(m_lock);
  for (;;) {
    m_work.wait(lock, [&] { return m_quit || m_round != seen; });
    if (m_quit) return;
    seen = m_round;
    const std::function<void(int)>* band = m_band;
    lock.unlock();
    (*band)(index);
    lock.lock();
    if (--m_pending == 0) m_done.notify_one();
  }
}
