// A fixed set of POSIX worker threads that, with the caller, runs the encoder's four stages one after the other.
// Jobs of one stage touch disjoint data; only handing out a job and counting participants take the mutex.
#include "encoder.h"

#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

namespace centcore {

namespace {

using JobFunction = void (*)(void*);

struct StageSlot {
  int32_t jobCount;
  void* jobs;
  void* nextJob;
  JobFunction run;
};

}  // namespace

struct WorkerPool {
  pthread_t* threads;
  StageSlot stages[4];
  pthread_mutex_t mutex;
  pthread_cond_t workCondition;
  pthread_cond_t idleCondition;
  int32_t stage;
  int32_t threadCount;
  int32_t jobsLeft;
  int32_t idleCount;
  int32_t quit;
  EncoderContext* context;
  // Bumped by every RunStage: a worker that wakes with an unchanged value had a spurious wakeup.
  uint32_t stageSerial;
  // The caller of RunStage runs jobs too, as one of threadCount: at most threadCount - 1 workers join a stage,
  // the first to come. A stage is finished when no job is left and nobody is still running one.
  int32_t workersJoined;
  int32_t running;
  // Segment jobs gather their segment first (stages 2 and 3 as one): segment job i codes what gather job i fills,
  // so the two need no barrier between them.
  bool gatherFirst;
  // The 720-line formats keep both half frames in one gather and one segment list.
  void* secondHalf[4];
  // Whether an idle worker, or the caller at the end of a stage, watches for the next change before it sleeps
  // on its condition: not when the workers outnumber the processors.
  bool watchBeforeWaiting;
};

namespace {

// Jobs handed out at one time, by stage: a few microseconds of work or more per hand-out, and never so much
// that the workers finish a stage far apart (a hand-out is at most the jobs left over the thread count, so the
// last ones go singly). Gather jobs take about a microsecond, segment jobs a few: with eight workers, hand-outs of
// two segments kept the mutex busy enough to slow the coding stage by a tenth.
constexpr int kMaxJobsPerHandOut[4] = {1, 2, 16, 8};

// Stages follow each other within microseconds, and waking a sleeping thread can cost a hundred of them (more
// on a virtual machine): a thread about to wait first watches, for a while, the value it waits for. It yields
// the processor meanwhile, so that a thread with work still gets one.
// The fields it watches are written under the mutex, atomically, and the decision is always taken again under
// the mutex.
// Watching takes processor time from the process's other threads when the machine is busy, so it is short:
// about the imbalance of a stage's end. The caller works in every stage, so it only ever waits for the last jobs
// of the others; with a single worker it runs the stages alone and the worker sleeps: the encoder then keeps to
// one processor.
constexpr std::chrono::microseconds kWatchTime{300};

template <typename Done>
void WatchUntil(const WorkerPool* pool, Done done) {
  if (!pool->watchBeforeWaiting) return;
  const auto end = std::chrono::steady_clock::now() + kWatchTime;
  while (!done() && std::chrono::steady_clock::now() < end) sched_yield();
}

template <typename T>
inline T Watch(const T& field) {
  return __atomic_load_n(&field, __ATOMIC_ACQUIRE);
}
template <typename T>
inline void Publish(T& field, T v) {
  __atomic_store_n(&field, v, __ATOMIC_RELEASE);
}

void* NextOf(int stage, void* job) {
  switch (stage) {
    case 0:
    case 1:
      return static_cast<BandJob*>(job)->next;
    case 2:
      return static_cast<GatherJob*>(job)->next;
    default:
      return static_cast<SegmentJob*>(job)->next;
  }
}

template <typename Job>
Job* AllocateJobList(int count) {
  auto* jobs = static_cast<Job*>(calloc(count, sizeof(Job)));
  if (!jobs) return nullptr;
  for (int i = 0; i + 1 < count; i++) jobs[i].next = &jobs[i + 1];
  return jobs;
}

// Hands out the next jobs of the current stage to a participant (a worker or the caller) and runs them; called
// with the mutex held, returns with it held.
void RunJobs(WorkerPool* pool) {
  // Consecutive jobs of the list leave together, so that a stage of short jobs is not paced by the lock.
  const int stage = pool->stage;
  StageSlot& slot = pool->stages[stage];
  int take = (pool->jobsLeft + pool->threadCount - 1) / pool->threadCount;
  if (take > kMaxJobsPerHandOut[stage]) take = kMaxJobsPerHandOut[stage];
  pool->jobsLeft -= take;
  pool->running++;
  void* job = slot.nextJob;
  void* last = job;
  for (int i = 1; i < take; i++) last = NextOf(stage, last);
  slot.nextJob = NextOf(stage, last);
  const bool gatherFirst = pool->gatherFirst;
  pthread_mutex_unlock(&pool->mutex);
  for (int i = 0; i < take; i++, job = NextOf(stage, job)) {
    if (gatherFirst)
      pool->stages[2].run(static_cast<GatherJob*>(pool->stages[2].jobs) + (static_cast<SegmentJob*>(job) -
                                                                           static_cast<SegmentJob*>(slot.jobs)));
    slot.run(job);
  }
  pthread_mutex_lock(&pool->mutex);
  Publish(pool->running, pool->running - 1);
  if (pool->running == 0 && pool->jobsLeft == 0) pthread_cond_signal(&pool->idleCondition);
}

void* WorkerThreadProc(void* arg) {
  auto* pool = static_cast<WorkerPool*>(arg);
  pthread_mutex_lock(&pool->mutex);
  uint32_t serial = pool->stageSerial;
  bool countedIdle = false, joined = false;
  while (!pool->quit) {
    if (pool->jobsLeft > 0 && (joined || pool->workersJoined < pool->threadCount - 1)) {
      if (!joined) pool->workersJoined++;
      joined = true;
      RunJobs(pool);
      continue;
    }
    if (!countedIdle) {
      countedIdle = true;
      pool->idleCount++;
      if (pool->idleCount == pool->threadCount) pthread_cond_signal(&pool->idleCondition);
    }
    if (!pool->quit && pool->stageSerial == serial) {
      pthread_mutex_unlock(&pool->mutex);
      WatchUntil(pool, [&] { return Watch(pool->stageSerial) != serial || Watch(pool->quit); });
      pthread_mutex_lock(&pool->mutex);
    }
    while (!pool->quit && pool->stageSerial == serial) pthread_cond_wait(&pool->workCondition, &pool->mutex);
    if (pool->stageSerial != serial) {
      serial = pool->stageSerial;
      countedIdle = joined = false;
    }
  }
  pthread_mutex_unlock(&pool->mutex);
  return nullptr;
}

void FreeLists(WorkerPool* pool) {
  for (StageSlot& slot : pool->stages) free(slot.jobs);
  free(pool->threads);
  free(pool);
}

void StopAndJoin(WorkerPool* pool, int started) {
  pthread_mutex_lock(&pool->mutex);
  Publish(pool->quit, 1);
  pthread_cond_broadcast(&pool->workCondition);
  pthread_mutex_unlock(&pool->mutex);
  for (int i = 0; i < started; i++) pthread_join(pool->threads[i], nullptr);
  pthread_cond_destroy(&pool->workCondition);
  pthread_cond_destroy(&pool->idleCondition);
  pthread_mutex_destroy(&pool->mutex);
}

}  // namespace

WorkerPool* CreateWorkerPool(EncoderContext* context, int threadCount) {
  auto* pool = static_cast<WorkerPool*>(calloc(1, sizeof(WorkerPool)));
  if (!pool) return nullptr;
  pool->context = context;
  pool->threadCount = threadCount;
  pool->watchBeforeWaiting = threadCount <= sysconf(_SC_NPROCESSORS_ONLN);
  const int bands = context->lines / 8;
  const int segments = SegmentJobCount(context);
  pool->stages[0] = {bands, nullptr, nullptr, ResampleBand};
  pool->stages[1] = {bands, nullptr, nullptr, SplitLines};
  pool->stages[2] = {segments, nullptr, nullptr, GatherSegment};
  pool->stages[3] = {segments, nullptr, nullptr, EncodeSegment};

  pool->threads = static_cast<pthread_t*>(calloc(threadCount, sizeof(pthread_t)));
  auto* resampleJobs = AllocateJobList<BandJob>(bands);
  auto* splitJobs = AllocateJobList<BandJob>(bands);
  auto* gatherJobs = AllocateJobList<GatherJob>(segments);
  auto* segmentJobs = AllocateJobList<SegmentJob>(segments);
  pool->stages[0].jobs = resampleJobs;
  pool->stages[1].jobs = splitJobs;
  pool->stages[2].jobs = gatherJobs;
  pool->stages[3].jobs = segmentJobs;
  if (!pool->threads || !resampleJobs || !splitJobs || !gatherJobs || !segmentJobs) {
    FreeLists(pool);
    return nullptr;
  }
  BuildBandJobs(resampleJobs, bands, context);
  BuildBandJobs(splitJobs, bands, context);
  BuildGatherJobs(gatherJobs, context);
  BuildSegmentJobs(segmentJobs, context);
  if (context->lines == 720) {
    const int half = segments / 2;
    gatherJobs[half - 1].next = nullptr;
    segmentJobs[half - 1].next = nullptr;
    pool->secondHalf[2] = &gatherJobs[half];
    pool->secondHalf[3] = &segmentJobs[half];
  }

  // The gather jobs take a microsecond or two: a mutex that spins briefly before sleeping keeps eight workers
  // from queueing in the kernel for them.
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ADAPTIVE_NP);
  pthread_mutex_init(&pool->mutex, &attributes);
  pthread_mutexattr_destroy(&attributes);
  pthread_cond_init(&pool->workCondition, nullptr);
  pthread_cond_init(&pool->idleCondition, nullptr);
  pthread_mutex_lock(&pool->mutex);
  for (int i = 0; i < threadCount; i++) {
    if (pthread_create(&pool->threads[i], nullptr, WorkerThreadProc, pool) != 0) {
      pthread_mutex_unlock(&pool->mutex);
      StopAndJoin(pool, i);
      FreeLists(pool);
      return nullptr;
    }
  }
  while (pool->idleCount != pool->threadCount) pthread_cond_wait(&pool->idleCondition, &pool->mutex);
  pthread_mutex_unlock(&pool->mutex);
  return pool;
}

namespace {

void RunStages(WorkerPool* pool, int stage, bool gatherFirst) {
  pthread_mutex_lock(&pool->mutex);
  StageSlot& slot = pool->stages[stage];
  pool->stage = stage;
  pool->gatherFirst = gatherFirst;
  pool->jobsLeft = slot.jobCount;
  slot.nextJob = slot.jobs;
  if (stage >= 2 && pool->context->lines == 720) {
    pool->jobsLeft = slot.jobCount / 2;
    if (pool->context->frameNumber & 1) slot.nextJob = pool->secondHalf[stage];
  }
  // With a single worker the caller runs the stage alone: no hand-over, no wakeup, one processor.
  if (pool->threadCount > 1) {
    pool->idleCount = 0;
    pool->workersJoined = 0;
    Publish(pool->stageSerial, pool->stageSerial + 1);
    pthread_cond_broadcast(&pool->workCondition);
  }
  while (pool->jobsLeft > 0) RunJobs(pool);
  // Only the jobs that other participants took last are still running.
  if (pool->running != 0) {
    pthread_mutex_unlock(&pool->mutex);
    WatchUntil(pool, [&] { return Watch(pool->running) == 0; });
    pthread_mutex_lock(&pool->mutex);
    while (pool->running != 0) pthread_cond_wait(&pool->idleCondition, &pool->mutex);
  }
  pthread_mutex_unlock(&pool->mutex);
}

}  // namespace

void RunStage(WorkerPool* pool, int stage) { RunStages(pool, stage, false); }

void RunGatherAndCodeStages(WorkerPool* pool) { RunStages(pool, 3, true); }

void ReleaseWorkerPool(WorkerPool* pool) {
  StopAndJoin(pool, pool->threadCount);
  FreeLists(pool);
}

bool IsCompletePool(const WorkerPool* pool) {
  if (!pool->threads) return false;
  for (const StageSlot& slot : pool->stages)
    if (!slot.jobs) return false;
  return true;
}

int PoolThreadCount(const WorkerPool* pool) { return pool->threadCount; }

}  // namespace centcore
