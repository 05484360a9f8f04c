#include "InputFile.h"

#include "ReaderTestSupport.h"
#include "TraceWatch.h"

#include "testsupport/ChildProcess.h"
#include "testsupport/TempFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using zarn::test::CTempFolder;

constexpr const char* kReadRetry = "COpenInputFile::ReadRetry() : retry #";

std::vector<BYTE> Pattern(size_t size, BYTE seed = 1) {
  std::vector<BYTE> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = (BYTE)(seed + i * 7);
  return bytes;
}

void WriteWholeFile(const std::string& path, const std::vector<BYTE>& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()), (std::streamsize)bytes.size());
}

std::vector<BYTE> ReadWholeFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::vector<BYTE>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

HANDLE OpenForReading(const std::string& path) {
  return CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

// A writer that holds the file open as a capture does; appends go to the end.
class CHeldWriter {
 public:
  explicit CHeldWriter(const std::string& path)
      : m_h(CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL, nullptr)) {}
  ~CHeldWriter() { Close(); }
  bool IsOpen() const { return m_h != INVALID_HANDLE_VALUE; }
  void Append(const std::vector<BYTE>& bytes) {
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    SetFilePointerEx(m_h, zero, nullptr, FILE_END);
    DWORD written = 0;
    WriteFile(m_h, bytes.data(), (DWORD)bytes.size(), &written, nullptr);
  }
  void Close() {
    if (m_h != INVALID_HANDLE_VALUE) CloseHandle(m_h);
    m_h = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE m_h;
};

class InputFileTest : public ::testing::Test {
 protected:
  std::string MakeFile(const std::vector<BYTE>& bytes) {
    const std::string path = (m_folder / "input.kemu").string();
    WriteWholeFile(path, bytes);
    return path;
  }
  CTempFolder m_folder{"input-file"};
};

TEST_F(InputFileTest, InvalidHandleFailsConstructionUnlessAlreadyFailed) {
  HRESULT hr = S_OK;
  CInputFile plain(INVALID_HANDLE_VALUE, &hr);
  EXPECT_EQ(hr, CTL_E_FILENOTFOUND);

  hr = E_OUTOFMEMORY;
  COpenInputFile open(INVALID_HANDLE_VALUE, &hr, "/no/such/file");
  EXPECT_EQ(hr, E_OUTOFMEMORY);
  EXPECT_FALSE(open.IsGrowing());
}

// Both classes on a finished file: a read of exactly the file succeeds, one byte more is short and gives
// back what the file holds (the open-file class after its one recovery read).
TEST_F(InputFileTest, ReadOfFinishedFile) {
  const auto content = Pattern(1000);
  const std::string path = MakeFile(content);
  for (bool open : {false, true}) {
    SCOPED_TRACE(open ? "COpenInputFile" : "CInputFile");
    HRESULT hr = S_OK;
    std::unique_ptr<CInputFile> file;
    if (open)
      file = std::make_unique<COpenInputFile>(OpenForReading(path), &hr, path.c_str());
    else
      file = std::make_unique<CInputFile>(OpenForReading(path), &hr);
    ASSERT_EQ(hr, S_OK);
    file->SetRetry(0, 1);
    EXPECT_FALSE(file->IsGrowing());

    std::vector<BYTE> buffer(2000);
    DWORD got = 0;
    EXPECT_EQ(file->Read(1000, buffer.data(), &got), S_OK);
    EXPECT_EQ(got, 1000u);
    EXPECT_TRUE(std::equal(content.begin(), content.end(), buffer.begin()));

    ASSERT_EQ(file->Rewind(), S_OK);
    EXPECT_EQ(file->Read(1001, buffer.data(), &got), VFW_E_FILE_TOO_SHORT);
    EXPECT_EQ(got, 1000u);
    EXPECT_TRUE(std::equal(content.begin(), content.end(), buffer.begin()));
  }
  EXPECT_EQ(ReadWholeFile(path), content);
}

TEST_F(InputFileTest, PositionsAndSize) {
  const auto content = Pattern(100);
  const std::string path = MakeFile(content);
  HRESULT hr = S_OK;
  COpenInputFile file(OpenForReading(path), &hr, path.c_str());
  ASSERT_EQ(hr, S_OK);

  LONGLONG value = -1;
  EXPECT_EQ(file.GetSize(&value), S_OK);
  EXPECT_EQ(value, 100);
  EXPECT_EQ(file.SetPosition(40), S_OK);
  EXPECT_EQ(file.Skip(10), S_OK);
  EXPECT_EQ(file.SeekBack(20), S_OK);
  EXPECT_EQ(file.GetPosition(&value), S_OK);
  EXPECT_EQ(value, 30);
  BYTE b = 0;
  DWORD got = 0;
  EXPECT_EQ(file.Read(1, &b, &got), S_OK);
  EXPECT_EQ(b, content[30]);
  EXPECT_EQ(file.SeekBack(100), E_FAIL);   // before the start
  EXPECT_EQ(file.Rewind(), S_OK);
  EXPECT_EQ(file.GetPosition(&value), S_OK);
  EXPECT_EQ(value, 0);
}

// A finished file that has grown since it was opened gets its first byte rewritten with its own value;
// its content stays as it was.
TEST_F(InputFileTest, RecoveryOfFinishedFileLeavesContent) {
  const std::string path = MakeFile(Pattern(10));
  HRESULT hr = S_OK;
  COpenInputFile file(OpenForReading(path), &hr, path.c_str());
  ASSERT_EQ(hr, S_OK);
  ASSERT_FALSE(file.IsGrowing());
  file.SetRetry(0, 30);
  {
    CHeldWriter writer(path);
    writer.Append(Pattern(5, 100));
  }
  std::vector<BYTE> buffer(100);
  DWORD got = 0;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(file.Read(100, buffer.data(), &got), VFW_E_FILE_TOO_SHORT);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));   // one sleep
  EXPECT_EQ(got, 15u);
  auto expected = Pattern(10);
  const auto tail = Pattern(5, 100);
  expected.insert(expected.end(), tail.begin(), tail.end());
  EXPECT_EQ(ReadWholeFile(path), expected);
}

// A finished file that nobody has touched since it was opened: a read past its end gives back what is there
// without waiting, also with the filter's default retry sleep of 10 s. The reader asks twice at the end.
TEST_F(InputFileTest, ShortReadOfUnchangedFinishedFileReturnsAtOnce) {
  const auto content = Pattern(1000);
  const std::string path = MakeFile(content);
  HRESULT hr = S_OK;
  COpenInputFile file(OpenForReading(path), &hr, path.c_str());
  ASSERT_EQ(hr, S_OK);
  ASSERT_FALSE(file.IsGrowing());
  file.SetRetry(3, 10000);

  std::vector<BYTE> buffer(2000);
  DWORD got = 0;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(file.Read(2000, buffer.data(), &got), VFW_E_FILE_TOO_SHORT);
  EXPECT_EQ(got, 1000u);
  EXPECT_TRUE(std::equal(content.begin(), content.end(), buffer.begin()));
  EXPECT_EQ(file.Read(2000, buffer.data(), &got), VFW_E_FILE_TOO_SHORT);
  EXPECT_EQ(got, 0u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));   // not one sleep
  EXPECT_EQ(ReadWholeFile(path), content);
}

// A finished file that a second process opens and appends to after the reader came up short at its end:
// the recovery reads the appended bytes, whether the writer still holds the file or has closed it.
TEST_F(InputFileTest, RecoveryReadsWhatAnotherProcessAppendedAfterOpen) {
  // Starts the writer between the short read and the recovery's look at the file.
  class CAppendedFile : public COpenInputFile {
   public:
    CAppendedFile(HANDLE h, HRESULT* phr, const std::string& path, const std::string& source, bool close)
        : COpenInputFile(h, phr, path.c_str()), m_path(path), m_source(source), m_close(close) {}
    bool IsFinished() override {
      if (!m_writer) {
        m_writer = std::make_unique<zarn::test::CChildProcess>(TestProgram("kemu_growing_writer"),
                                                               std::vector<std::string>{m_path, m_source, "append"});
        EXPECT_EQ(m_writer->ReadLine(), "open");
        EXPECT_EQ(m_writer->Ask("rest"), "wrote");
        if (m_close) {
          EXPECT_EQ(m_writer->Ask("close"), "closed");
        }
      }
      return COpenInputFile::IsFinished();
    }
    std::unique_ptr<zarn::test::CChildProcess> m_writer;

   private:
    std::string m_path, m_source;
    bool m_close;
  };

  const auto tail = Pattern(500, 100);
  const std::string source = (m_folder / "tail.bin").string();
  WriteWholeFile(source, tail);
  auto expected = Pattern(1000);
  expected.insert(expected.end(), tail.begin(), tail.end());
  for (bool close : {false, true}) {
    SCOPED_TRACE(close ? "writer closed" : "writer holds the file");
    const std::string path = MakeFile(Pattern(1000));
    HRESULT hr = S_OK;
    CAppendedFile file(OpenForReading(path), &hr, path, source, close);
    ASSERT_EQ(hr, S_OK);
    ASSERT_FALSE(file.IsGrowing());
    file.SetRetry(3, 20);

    std::vector<BYTE> buffer(1500);
    DWORD got = 0;
    EXPECT_EQ(file.Read(1500, buffer.data(), &got), S_OK);
    EXPECT_EQ(got, 1500u);
    EXPECT_EQ(buffer, expected);
    ASSERT_TRUE(file.m_writer);
    EXPECT_EQ(ReadWholeFile(path), expected);   // the first-byte rewrite keeps its value
    EXPECT_EQ(file.m_writer->Wait(), 0);
  }
}

class GrowingFileTest : public InputFileTest {
 protected:
  void SetUp() override {
    m_path = MakeFile(Pattern(100));
    m_writer = std::make_unique<CHeldWriter>(m_path);
    ASSERT_TRUE(m_writer->IsOpen());
  }
  std::unique_ptr<COpenInputFile> OpenFile() {
    HRESULT hr = S_OK;
    auto file = std::make_unique<COpenInputFile>(OpenForReading(m_path), &hr, m_path.c_str());
    EXPECT_EQ(hr, S_OK);
    EXPECT_TRUE(file->IsGrowing());
    return file;
  }
  std::string m_path;
  std::unique_ptr<CHeldWriter> m_writer;
};

// A read that never completes tries count + 1 times; SetRetry ignores zeros.
TEST_F(GrowingFileTest, RetriesAsConfigured) {
  struct Case {
    DWORD count, sleep, secondCount, secondSleep;
    size_t retries;
  };
  const Case cases[] = {
      {0, 1, 0, 0, 10},   // the default count
      {3, 1, 0, 2, 3},    // SetRetry(0, n) keeps the count
      {1, 1, 0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    auto file = OpenFile();
    file->SetRetry(c.count, c.sleep);
    file->SetRetry(c.secondCount, c.secondSleep);
    CTraceWatch trace;
    std::vector<BYTE> buffer(200);
    DWORD got = 0;
    EXPECT_EQ(file->Read(150, buffer.data(), &got), VFW_E_FILE_TOO_SHORT);
    EXPECT_EQ(got, 100u);
    EXPECT_EQ(trace.Count(kReadRetry), c.retries);
    EXPECT_EQ(trace.Lines().back(), "COpenInputFile::ReadRetry() : retry #" + std::to_string(c.retries) + "\n");
    LONGLONG position = 0;
    EXPECT_EQ(file->GetPosition(&position), S_OK);
    EXPECT_EQ(position, 100);   // after the bytes given back
  }
}

TEST_F(GrowingFileTest, ReadCompletesOnceDataIsAppended) {
  auto file = OpenFile();
  file->SetRetry(100, 1);
  CTraceWatch trace([this](const std::string& line) {
    if (line == std::string(kReadRetry) + "2\n") m_writer->Append(Pattern(60, 100));
  });
  std::vector<BYTE> buffer(150);
  DWORD got = 0;
  EXPECT_EQ(file->Read(150, buffer.data(), &got), S_OK);
  EXPECT_EQ(got, 150u);
  EXPECT_EQ(trace.Count(kReadRetry), 2u);
  auto expected = Pattern(100);
  const auto tail = Pattern(50, 100);
  expected.insert(expected.end(), tail.begin(), tail.end());
  EXPECT_EQ(buffer, expected);
}

TEST_F(GrowingFileTest, WriterClosingEndsRetriesAtOnce) {
  auto file = OpenFile();
  file->SetRetry(100, 1);
  CTraceWatch trace([this](const std::string& line) {
    if (line == std::string(kReadRetry) + "2\n") {
      m_writer->Append(Pattern(10, 100));
      m_writer->Close();
    }
  });
  std::vector<BYTE> buffer(200);
  DWORD got = 0;
  EXPECT_EQ(file->Read(200, buffer.data(), &got), VFW_E_FILE_TOO_SHORT);
  EXPECT_EQ(got, 110u);
  EXPECT_EQ(trace.Count(kReadRetry), 2u);
}

// The writer appends its last bytes and closes between a short read and the finished test: the bytes are
// still read.
TEST_F(GrowingFileTest, LastBytesBeforeCloseAreRead) {
  class CRacingFile : public COpenInputFile {
   public:
    CRacingFile(HANDLE h, HRESULT* phr, LPCSTR path, CHeldWriter* writer)
        : COpenInputFile(h, phr, path), m_writer(writer) {}
    bool IsFinished() override {
      if (m_writer->IsOpen()) {
        m_writer->Append(Pattern(50, 100));
        m_writer->Close();
      }
      return COpenInputFile::IsFinished();
    }
    CHeldWriter* m_writer;
  };
  HRESULT hr = S_OK;
  CRacingFile file(OpenForReading(m_path), &hr, m_path.c_str(), m_writer.get());
  ASSERT_TRUE(file.IsGrowing());
  file.SetRetry(100, 1);
  CTraceWatch trace;
  std::vector<BYTE> buffer(150);
  DWORD got = 0;
  EXPECT_EQ(file.Read(150, buffer.data(), &got), S_OK);
  EXPECT_EQ(got, 150u);
  EXPECT_EQ(trace.Count(kReadRetry), 0u);
}

TEST_F(GrowingFileTest, StopEventCutsTheRetryWait) {
  auto file = OpenFile();
  file->SetRetry(100, 60000);
  HANDLE stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  file->SetStopEvent(stop);
  CTraceWatch trace([stop](const std::string&) { SetEvent(stop); });
  std::vector<BYTE> buffer(200);
  DWORD got = 0;
  EXPECT_EQ(file->Read(200, buffer.data(), &got), E_ABORT);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(trace.Count(kReadRetry), 1u);
  CloseHandle(stop);
}

}  // namespace
