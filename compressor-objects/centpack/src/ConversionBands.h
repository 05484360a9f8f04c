// Helper threads that each take one band of rows of every frame the encoder thread converts. They live as long as
// the encode session: starting threads for every frame cost more than a band of a 1080-line conversion.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class CConversionBands {
 public:
  // As many helpers as the system gives, up to `helpers`; the caller takes band 0.
  explicit CConversionBands(int helpers);
  // Ends and joins the helpers.
  ~CConversionBands();
  CConversionBands(const CConversionBands&) = delete;
  CConversionBands& operator=(const CConversionBands&) = delete;

  int Bands() const { return static_cast<int>(m_helpers.size()) + 1; }
  // Runs band(i) for every i below Bands(), band 0 on the calling thread; returns once all have run.
  void Run(const std::function<void(int)>& band);

 private:
  void HelperLoop(int index);

  std::mutex m_lock;
  std::condition_variable m_work;
  std::condition_variable m_done;
  const std::function<void(int)>* m_band = nullptr;
  uint64_t m_round = 0;   // counts the calls of Run: a helper runs once per round
  int m_pending = 0;      // helpers still running a band of this round
  bool m_quit = false;
  std::vector<std::thread> m_helpers;
};
