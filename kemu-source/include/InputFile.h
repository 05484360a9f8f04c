// The input files of the KEMU reader: CInputFile reads a finished file; COpenInputFile reads a file that
// another process may still be appending to, waiting and trying again where a plain read comes up short.
#pragma once

#include <windows.h>

#include <atomic>
#include <string>

// A read that got fewer bytes than asked.
#ifndef VFW_E_FILE_TOO_SHORT
#define VFW_E_FILE_TOO_SHORT ((HRESULT)0x80040243L)
#endif
// Construction over an invalid handle.
#ifndef CTL_E_FILENOTFOUND
#define CTL_E_FILENOTFOUND ((HRESULT)0x800A0035L)
#endif

class CInputFile {
 public:
  // Takes ownership of hFile. *phr becomes CTL_E_FILENOTFOUND when it is still S_OK and the handle is
  // invalid.
  CInputFile(HANDLE hFile, HRESULT* phr);
  virtual ~CInputFile();
  CInputFile(const CInputFile&) = delete;
  CInputFile& operator=(const CInputFile&) = delete;

  // *pRead always gets the count read: S_OK for a full read, VFW_E_FILE_TOO_SHORT for fewer bytes,
  // E_FAIL when the read failed.
  virtual HRESULT Read(DWORD size, void* pBuffer, DWORD* pRead);
  virtual HRESULT SetPosition(LONGLONG offset);
  virtual HRESULT GetPosition(LONGLONG* pOffset);
  virtual HRESULT SeekBack(DWORD count);
  virtual HRESULT Rewind();
  virtual HRESULT Skip(DWORD count);
  virtual HRESULT GetSize(LONGLONG* pSize);
  virtual void SetRetry(DWORD count, DWORD sleepMs);
  virtual BOOL IsGrowing();

 protected:
  HRESULT Move(LONGLONG distance, DWORD method);

  HANDLE m_hFile;
};

class COpenInputFile : public CInputFile {
 public:
  // Unless *phr already holds a failure: keeps the path, notes whether the file is still being written
  // and its size now.
  COpenInputFile(HANDLE hFile, HRESULT* phr, LPCSTR path);
  ~COpenInputFile() override;

  HRESULT Read(DWORD size, void* pBuffer, DWORD* pRead) override;
  HRESULT SetPosition(LONGLONG offset) override;
  HRESULT Skip(DWORD count) override;
  // Each value that is not 0 replaces the current one.
  void SetRetry(DWORD count, DWORD sleepMs) override;
  BOOL IsGrowing() override;

  // An event (not owned) that cuts every wait between retries short; a read, seek or skip then returns
  // E_ABORT or the result it has.
  void SetStopEvent(HANDLE hStop) { m_hStop = hStop; }

  // Whether the file is complete: no other handle holds write access to it.
  virtual bool IsFinished();

  // Whether a read is waiting now for the file's writer to append what it asked for. Any thread may ask.
  bool WaitingForWriter() const { return m_waiting.load(); }

 private:
  HRESULT ReadRetry(DWORD size, BYTE* pBuffer, DWORD* pRead);
  HRESULT ReadRecover(DWORD size, BYTE* pBuffer, DWORD* pRead);
  HRESULT MoveRetry(LONGLONG distance, DWORD method, const char* traceLine);
  // Whether a file that was finished at open has changed since: its size differs from the size at open, or
  // another handle now holds write access to it.
  bool MayHaveGrown();
  // False when the stop event ended the wait.
  bool SleepBeforeRetry();

  DWORD m_retryCount = 10;
  DWORD m_retrySleep = 1000;   // milliseconds
  std::string m_path;
  BOOL m_growing = FALSE;
  BOOL m_openFileSupport = TRUE;
  LONGLONG m_sizeAtOpen = 0;   // never updated
  HANDLE m_hStop = nullptr;
  std::atomic<bool> m_waiting{false};
};
