// Helper threads that share the bands of rows of every frame the encoder thread converts. They live as long as
// the encode session: starting threads for every frame cost more than a band of a 1080-line conversion.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class CConversionBands {
 public:
  // As many helpers as the system gives, up to `helpers`.
  explicit CConversionBands(int helpers);
  // Ends and joins the helpers.
  ~CConversionBands();
  CConversionBands(const CConversionBands&) = delete;
  CConversionBands& operator=(const CConversionBands&) = delete;

  // The bands a frame is cut into: a few for each thread, so that a helper the system runs late leaves its
  // share to the others instead of holding up the frame; one without helpers.
  int Bands() const { return m_helpers.empty() ? 1 : kBandsPerThread * (static_cast<int>(m_helpers.size()) + 1); }
  // Runs band(i) once for every i below Bands(), on the calling thread and the helpers, each taking the next band
  // not yet taken; returns once all have run.
  void Run(const std::function<void(int)>& band);

 private:
  static constexpr int kBandsPerThread = 4;

  void HelperLoop();
  // Takes and runs bands while any is left; called and returns with the lock held.
  void RunBands(std::unique_lock<std::mutex>& lock);

  std::mutex m_lock;
  std::condition_variable m_work;
  std::condition_variable m_done;
  const std::function<void(int)>* m_band = nullptr;   // the frame's, while one is being converted
  int m_bands = 0;
  int m_next = 0;         // the next band to take
  int m_unfinished = 0;   // bands not yet run to their end
  bool m_quit = false;
  std::vector<std::thread> m_helpers;
};
