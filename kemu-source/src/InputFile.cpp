/*
 * CInputFile owns a Win32 file handle, closes it when destroyed, and reports a short read as
 * VFW_E_FILE_TOO_SHORT. COpenInputFile reads a file that a writer may still hold. The file counts
 * as finished when it can be opened for writing while others only read it. A file not finished at
 * open is read and seeked with retries and sleeps, up to m_retryCount times; a set stop event cuts
 * a sleep short. A file finished at open gets one recovery attempt after a short read.
 */
#include "InputFile.h"

#include "SourceTrace.h"

namespace {

bool IsValid(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }

}  // namespace

CInputFile::CInputFile(HANDLE hFile, HRESULT* phr) : m_hFile(hFile) {
  // Only a *phr that is still S_OK becomes an error. An earlier failure code is kept, and the
  // destructor closes the handle only if it is valid.
  if (phr && *phr == S_OK && !IsValid(hFile)) *phr = CTL_E_FILENOTFOUND;
}

CInputFile::~CInputFile() {
  if (IsValid(m_hFile)) CloseHandle(m_hFile);
}

HRESULT CInputFile::Read(DWORD size, void* pBuffer, DWORD* pRead) {
  DWORD got = 0;
  const BOOL ok = ReadFile(m_hFile, pBuffer, size, &got, nullptr);
  if (pRead) *pRead = got;
  if (!ok) return E_FAIL;
  // Any read of fewer bytes than asked, zero at the end of the file included, returns
  // VFW_E_FILE_TOO_SHORT, and the count still goes out through pRead.
  return got < size ? VFW_E_FILE_TOO_SHORT : S_OK;
}

HRESULT CInputFile::Move(LONGLONG distance, DWORD method) {
  LARGE_INTEGER move;
  move.QuadPart = distance;
  return SetFilePointerEx(m_hFile, move, nullptr, method) ? S_OK : E_FAIL;
}

HRESULT CInputFile::SetPosition(LONGLONG offset) { return Move(offset, FILE_BEGIN); }

HRESULT CInputFile::GetPosition(LONGLONG* pOffset) {
  if (!pOffset) return E_POINTER;
  LARGE_INTEGER zero, position;
  zero.QuadPart = 0;
  if (!SetFilePointerEx(m_hFile, zero, &position, FILE_CURRENT)) return E_FAIL;
  *pOffset = position.QuadPart;
  return S_OK;
}

// The count is widened before it is negated, so 10 moves back 10 bytes rather than wrapping as an
// unsigned DWORD.
HRESULT CInputFile::SeekBack(DWORD count) { return Move(-(LONGLONG)count, FILE_CURRENT); }

HRESULT CInputFile::Rewind() { return Move(0, FILE_BEGIN); }

HRESULT CInputFile::Skip(DWORD count) { return Move(count, FILE_CURRENT); }

HRESULT CInputFile::GetSize(LONGLONG* pSize) {
  if (!pSize) return E_POINTER;
  LARGE_INTEGER size;
  if (!GetFileSizeEx(m_hFile, &size)) return E_FAIL;
  *pSize = size.QuadPart;
  return S_OK;
}

// The plain file has no retries to set and never grows; COpenInputFile overrides both.
void CInputFile::SetRetry(DWORD, DWORD) {}

BOOL CInputFile::IsGrowing() { return FALSE; }

COpenInputFile::COpenInputFile(HANDLE hFile, HRESULT* phr, LPCSTR path) : CInputFile(hFile, phr) {
  // Returns before using path when the handle has already failed, so m_growing and m_sizeAtOpen
  // keep their initial values.
  if (phr && FAILED(*phr)) return;
  if (!path) {
    if (phr) *phr = E_POINTER;
    return;
  }
  m_path = path;
  // Decided once: a file its writer holds at open is read with ReadRetry for the object's whole
  // life; one finished at open is read with ReadRecover.
  m_growing = IsFinished() ? FALSE : TRUE;
  LONGLONG size = 0;
  if (SUCCEEDED(GetSize(&size))) m_sizeAtOpen = size;
}

COpenInputFile::~COpenInputFile() = default;

bool COpenInputFile::IsFinished() {
  // Any failure to open counts as not finished, a writer's sharing violation included, and
  // GetLastError keeps the reason.
  HANDLE h = CreateFileA(m_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (!IsValid(h)) return false;
  CloseHandle(h);
  return true;
}

// The finished test comes first: a writer that appends its last bytes and closes just before it still
// leaves the size changed.
bool COpenInputFile::MayHaveGrown() {
  if (!IsFinished()) return true;
  LONGLONG size = 0;
  return SUCCEEDED(GetSize(&size)) && size != m_sizeAtOpen;
}

bool COpenInputFile::SleepBeforeRetry() {
  m_waiting = true;
  bool more = true;
  // Without a stop event this is a plain sleep. With one, the event being set ends the wait early
  // and the method returns false.
  if (!m_hStop)
    Sleep(m_retrySleep);
  else
    more = WaitForSingleObject(m_hStop, m_retrySleep) != WAIT_OBJECT_0;
  m_waiting = false;
  return more;
}

void COpenInputFile::SetRetry(DWORD count, DWORD sleepMs) {
  // A zero leaves the current setting, so callers can pass 0 to keep either value.
  if (count) m_retryCount = count;
  if (sleepMs) m_retrySleep = sleepMs;
}

BOOL COpenInputFile::IsGrowing() { return m_growing; }

HRESULT COpenInputFile::Read(DWORD size, void* pBuffer, DWORD* pRead) {
  if (m_growing) return ReadRetry(size, static_cast<BYTE*>(pBuffer), pRead);
  return ReadRecover(size, static_cast<BYTE*>(pBuffer), pRead);
}

HRESULT COpenInputFile::ReadRetry(DWORD size, BYTE* pBuffer, DWORD* pRead) {
  DWORD got = 0;
  if (pRead) *pRead = 0;
  LONGLONG start = 0;
  HRESULT hr = GetPosition(&start);
  if (FAILED(hr)) return hr;

  // Example: with m_retryCount 3 there are at most four reads (attempts 0 to 3) with sleeps
  // between them. The loop ends sooner if the file becomes finished or the stop event fires.
  for (DWORD attempt = 0;; ++attempt) {
    hr = CInputFile::Read(size, pBuffer, &got);
    if (hr == S_OK) break;
    if (IsFinished()) {
      // The writer may have appended its last bytes between the short read and the test; nothing can
      // follow them now, so one more read takes them.
      if (hr == VFW_E_FILE_TOO_SHORT) {
        DWORD more = 0;
        hr = CInputFile::Read(size - got, pBuffer + got, &more);
        got += more;
      }
      break;
    }
    if (attempt >= m_retryCount) break;
    SourceTrace("COpenInputFile::ReadRetry() : retry #%d\n", (int)(attempt + 1));
    // A partial read moved the file pointer. Going back to start makes the next attempt read the
    // whole request again from the buffer's beginning.
    if (got > 0) {
      got = 0;
      hr = CInputFile::SetPosition(start);
      if (FAILED(hr)) break;
    }
    if (!SleepBeforeRetry()) {
      hr = E_ABORT;
      break;
    }
  }
  if (pRead) *pRead = got;
  return hr;
}

HRESULT COpenInputFile::ReadRecover(DWORD size, BYTE* pBuffer, DWORD* pRead) {
  DWORD got = 0;
  HRESULT hr = CInputFile::Read(size, pBuffer, &got);
  if (pRead) *pRead = got;
  // Without pRead the short count could not be returned, so no recovery is tried.
  if (hr == S_OK || !m_openFileSupport || !pRead) return hr;
  // A file that is still finished and as long as it was at open has nothing more to give: its short read is
  // the end of the data, and waiting would only delay every reader of a finished file.
  if (!MayHaveGrown()) return hr;
  if (!SleepBeforeRetry()) return hr;

  // When the size differs from the size at open, the first byte is read and written back unchanged
  // through a second read-write handle before the retry.
  HANDLE second = CreateFileA(m_path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (!IsValid(second)) return hr;
  LARGE_INTEGER now;
  if (GetFileSizeEx(second, &now) && now.QuadPart != m_sizeAtOpen) {
    BYTE first = 0;
    DWORD one = 0;
    if (ReadFile(second, &first, 1, &one, nullptr) && one == 1) {
      LARGE_INTEGER zero;
      zero.QuadPart = 0;
      DWORD written = 0;
      if (SetFilePointerEx(second, zero, nullptr, FILE_BEGIN)) WriteFile(second, &first, 1, &written, nullptr);
    }
  }
  CloseHandle(second);

  DWORD more = 0;
  // Continues from where the short read stopped, filling the rest of the buffer; *pRead gets both
  // counts added together.
  hr = CInputFile::Read(size - got, pBuffer + got, &more);
  *pRead = got + more;
  return hr;
}

HRESULT COpenInputFile::MoveRetry(LONGLONG distance, DWORD method, const char* traceLine) {
  HRESULT hr = Move(distance, method);
  // retry starts at 1 so the trace shows the retry number. Up to m_retryCount moves follow the
  // first one.
  for (DWORD retry = 1; FAILED(hr) && retry <= m_retryCount; ++retry) {
    if (IsFinished()) break;
    SourceTrace(traceLine, (int)retry);
    if (!SleepBeforeRetry()) break;
    hr = Move(distance, method);
  }
  return hr;
}

HRESULT COpenInputFile::SetPosition(LONGLONG offset) {
  // Only a file that was growing at open retries a seek; a finished file seeks once.
  if (!m_growing) return CInputFile::SetPosition(offset);
  return MoveRetry(offset, FILE_BEGIN, "COpenInputFile::SetFilePositionRetry() : retry #%d\n");
}

HRESULT COpenInputFile::Skip(DWORD count) {
  if (!m_growing) return CInputFile::Skip(count);
  return MoveRetry(count, FILE_CURRENT, "COpenInputFile::SkipRetry() : retry #%d\n");
}
