/*
 * Checks the Win32 named-object emulation for events and page-file mappings. Names resolve to one
 * shared object whose creator fixes its type, size and state. Objects live while any handle or
 * view remains and vanish with the last one, including when a peer process holding them is killed.
 * Each test builds names from the process id, so parallel runs do not collide. The cross-process
 * tests drive the peer program over its stdin and stdout, waiting for its "ready" line before
 * opening the objects it created.
 */
#include <windows.h>

#include "peer_process.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Names unique to this run, so that parallel test runs do not meet.
std::string UniqueName(const std::string& what) { return "zarn-test-" + std::to_string(getpid()) + "-" + what; }

TEST(NamedEvents, NamesFindTheSameObject) {
  const std::string name = UniqueName("names");
  HANDLE a = CreateEventA(nullptr, TRUE, FALSE, name.c_str());
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_SUCCESS);
  HANDLE again = CreateEventA(nullptr, FALSE, TRUE, name.c_str());   // type and state of the first stay
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ALREADY_EXISTS);
  // The second create asked for a signalled auto-reset event but received the existing unsignalled
  // manual-reset one, so a zero wait times out.
  EXPECT_EQ(WaitForSingleObject(again, 0), (DWORD)WAIT_TIMEOUT);
  // The "Local\\" prefix and the wide-character open still reach the same object as the bare
  // narrow name.
  const std::u16string local = win32::Utf8ToWide("Local\\" + name);
  HANDLE b = OpenEventW(EVENT_ALL_ACCESS, FALSE, local.c_str());
  ASSERT_NE(b, nullptr);
  SetEvent(b);
  // Setting through b shows through every handle, because all three name one object.
  EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(again, 0), WAIT_OBJECT_0);   // manual reset: still set
  ResetEvent(a);
  EXPECT_EQ(WaitForSingleObject(b, 0), (DWORD)WAIT_TIMEOUT);
  // The event lives in the local namespace, so the same name under "Global\\" finds nothing.
  EXPECT_EQ(OpenEventA(EVENT_ALL_ACCESS, FALSE, ("Global\\" + name).c_str()), nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
  // The namespace of events and mappings is one.
  EXPECT_EQ(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, name.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);

  CloseHandle(a);
  CloseHandle(again);
  CloseHandle(b);
  // All three handles are closed, so the name no longer resolves.
  EXPECT_EQ(OpenEventA(EVENT_ALL_ACCESS, FALSE, name.c_str()), nullptr);   // gone with its last handle
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
}

TEST(NamedEvents, AnyCharacterUpToMaxPath) {
  const std::string base = UniqueName("");
  // These names hold a slash, a backslash, a percent escape and UTF-8, none of which may act as a
  // separator or escape, and the last is exactly MAX_PATH characters long: base.size() plus
  // (MAX_PATH - base.size()).
  const std::string names[] = {base + "a/b", base + "a\\b", base + "a%2Fb", base + "caf\xc3\xa9",
                               base + std::string(MAX_PATH - base.size(), 'x')};
  HANDLE handles[5];
  for (int i = 0; i < 5; i++) {
    SCOPED_TRACE(names[i]);
    handles[i] = CreateEventA(nullptr, TRUE, FALSE, names[i].c_str());
    ASSERT_NE(handles[i], nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_SUCCESS);   // no two names meet
  }
  SetEvent(handles[4]);
  HANDLE reopened = OpenEventA(EVENT_ALL_ACCESS, FALSE, names[4].c_str());
  ASSERT_NE(reopened, nullptr);
  EXPECT_EQ(WaitForSingleObject(reopened, 0), WAIT_OBJECT_0);
  CloseHandle(reopened);
  for (HANDLE h : handles) CloseHandle(h);
  // One character over MAX_PATH is refused rather than truncated.
  EXPECT_EQ(CreateEventA(nullptr, TRUE, FALSE, (base + std::string(MAX_PATH + 1 - base.size(), 'x')).c_str()),
            nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILENAME_EXCED_RANGE);
}

// The thread's exit code is its wait result, so the test can later check that each waiter was
// woken rather than timed out.
DWORD WINAPI WaitLong(LPVOID event) { return WaitForSingleObject(static_cast<HANDLE>(event), 5000); }

// One auto-reset event is reached through a created handle and an opened handle, with one waiting
// thread on each; a single SetEvent must wake exactly one of them.
TEST(NamedEvents, AutoResetWakesOneWaiterAcrossHandles) {
  const std::string name = UniqueName("auto");
  HANDLE events[2] = {CreateEventA(nullptr, FALSE, FALSE, name.c_str()),
                      OpenEventA(EVENT_ALL_ACCESS, FALSE, name.c_str())};
  HANDLE threads[2];
  for (int i = 0; i < 2; i++) threads[i] = CreateThread(nullptr, 0, WaitLong, events[i], 0, nullptr);
  SetEvent(events[0]);
  // WAIT_OBJECT_0 is subtracted to get the index of the woken thread; a timeout gives
  // WAIT_TIMEOUT, which fails the check below.
  const DWORD first = WaitForMultipleObjects(2, threads, FALSE, 5000) - WAIT_OBJECT_0;
  ASSERT_LT(first, 2u);
  // The wake consumed the signal, so the other thread is still blocked after 100 ms.
  EXPECT_EQ(WaitForSingleObject(threads[1 - first], 100), (DWORD)WAIT_TIMEOUT);
  SetEvent(events[1]);
  EXPECT_EQ(WaitForSingleObject(threads[1 - first], 5000), WAIT_OBJECT_0);
  for (HANDLE t : threads) {
    DWORD code = 1;
    GetExitCodeThread(t, &code);
    EXPECT_EQ(code, WAIT_OBJECT_0);
    CloseHandle(t);
  }
  // Each SetEvent was consumed by one waiter, so the auto-reset event is clear again.
  EXPECT_EQ(WaitForSingleObject(events[0], 0), (DWORD)WAIT_TIMEOUT);

  // A wait for all that cannot complete leaves the signal where it was.
  HANDLE local = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  SetEvent(events[0]);
  HANDLE both[2] = {events[1], local};
  // events[1] is signalled through events[0], but local is not, so the wait-all times out and must
  // not consume the named event's signal.
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 20), (DWORD)WAIT_TIMEOUT);
  // This zero wait takes the signal left in place by the failed wait-all, which is why the event
  // is set again before the next wait.
  EXPECT_EQ(WaitForSingleObject(events[0], 0), WAIT_OBJECT_0);
  SetEvent(events[0]);
  SetEvent(local);
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 1000), WAIT_OBJECT_0);
  // The successful wait-all reset both auto-reset events.
  EXPECT_EQ(WaitForSingleObject(events[0], 0), (DWORD)WAIT_TIMEOUT);
  CloseHandle(local);
  for (HANDLE e : events) CloseHandle(e);
}

TEST(NamedMappings, SizeViewsAndLifetime) {
  const std::string name = UniqueName("mapping");
  // The size is 0x20004, which is 4 bytes past two 64 KiB blocks, so the last byte sits at
  // 0x20003.
  HANDLE m = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 0x20004, name.c_str());
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_SUCCESS);
  HANDLE same = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 16, name.c_str());
  ASSERT_NE(same, nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ALREADY_EXISTS);
  // A view size of 0 maps the whole object, at the first creator's size and not the 16 bytes asked
  // here.
  auto* whole = static_cast<BYTE*>(MapViewOfFile(same, FILE_MAP_ALL_ACCESS, 0, 0, 0));   // its first size holds
  ASSERT_NE(whole, nullptr);
  whole[0x20003] = 0x5A;
  // Offset 0x20000 is a multiple of the 64 KiB granularity, so tail[3] is byte 0x20003 of the
  // object.
  auto* tail = static_cast<BYTE*>(MapViewOfFile(m, FILE_MAP_READ, 0, 0x20000, 4));
  ASSERT_NE(tail, nullptr);
  EXPECT_EQ(tail[3], 0x5A);

  struct Case {
    const char* what;
    DWORD offset;
    SIZE_T bytes;
    DWORD error;
  } cases[] = {
      {"offset off the granularity", 0x1000, 16, ERROR_MAPPED_ALIGNMENT},
      {"past the end", 0x10000, 0x10005, ERROR_ACCESS_DENIED},
      {"offset at the end", 0x30000, 0, ERROR_ACCESS_DENIED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(MapViewOfFile(m, FILE_MAP_READ, 0, c.offset, c.bytes), nullptr);
    EXPECT_EQ(GetLastError(), c.error);
  }
  HANDLE readOnly = OpenFileMappingA(FILE_MAP_READ, FALSE, name.c_str());
  ASSERT_NE(readOnly, nullptr);
  // A handle opened with only FILE_MAP_READ cannot produce a writable view.
  EXPECT_EQ(MapViewOfFile(readOnly, FILE_MAP_WRITE, 0, 0, 0), nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
  CloseHandle(readOnly);

  // Views keep the mapping, and its name, after the handles are closed.
  CloseHandle(m);
  CloseHandle(same);
  // Both handles are closed, but the two live views keep the object and its name.
  HANDLE reopened = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, name.c_str());
  ASSERT_NE(reopened, nullptr);
  CloseHandle(reopened);
  EXPECT_EQ(tail[3], 0x5A);
  EXPECT_TRUE(UnmapViewOfFile(whole));
  EXPECT_TRUE(UnmapViewOfFile(tail));
  // The address is no longer a view, so a second unmap fails.
  EXPECT_FALSE(UnmapViewOfFile(tail));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_ADDRESS);
  // With the last view gone the object and its name are gone.
  EXPECT_EQ(OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, name.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);

  // A page-file mapping has no file to take its size from, so a size of zero is invalid.
  EXPECT_EQ(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 0, name.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
}

TEST(NamedMappings, UnnamedMappingViewsShareMemory) {
  HANDLE m = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 0x20000, nullptr);
  ASSERT_NE(m, nullptr);
  auto* a = static_cast<BYTE*>(MapViewOfFile(m, FILE_MAP_WRITE, 0, 0, 0));
  auto* b = static_cast<BYTE*>(MapViewOfFile(m, FILE_MAP_READ, 0, 0x10000, 0));
  ASSERT_TRUE(a && b);
  // Byte 0x10001 of view a is byte 1 of view b, which starts at 0x10000.
  a[0x10001] = 7;
  EXPECT_EQ(b[1], 7);
  UnmapViewOfFile(a);
  UnmapViewOfFile(b);
  CloseHandle(m);
}

// The shared-memory feed: the producer writes a block and its length and sets "ready"; the reader copies
// the block, resets "ready" and answers "done".
TEST(CrossProcess, BlocksThroughANamedMappingAndTwoEvents) {
  // Each block occupies the first kData bytes of the mapping, and its DWORD length is stored right
  // after them at offset kData.
  const DWORD kData = 0x80000;
  const int kBlocks = 100;
  const std::string mappingName = "Local\\" + UniqueName("feed"), readyName = UniqueName("ready"),
                    doneName = UniqueName("done");
  CPeerProcess producer({"feed", mappingName, readyName, doneName, std::to_string(kBlocks)});
  // The peer prints "ready" only after creating the mapping and both events, so the opens below
  // must wait for it.
  ASSERT_EQ(producer.ReadLine(), "ready");
  HANDLE mapping = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, mappingName.c_str());
  HANDLE ready = OpenEventA(EVENT_ALL_ACCESS, FALSE, readyName.c_str());
  HANDLE done = OpenEventA(EVENT_ALL_ACCESS, FALSE, doneName.c_str());
  ASSERT_TRUE(mapping && ready && done);
  auto* view = static_cast<const BYTE*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, kData + 4));
  ASSERT_NE(view, nullptr);
  // The producer writes nothing until it reads "go", so the view is mapped before the first block
  // exists.
  producer.WriteLine("go");

  int blocks = 0;
  for (;;) {
    ASSERT_EQ(WaitForSingleObject(ready, 5000), WAIT_OBJECT_0) << "after " << blocks << " blocks";
    DWORD length;
    std::memcpy(&length, view + kData, 4);
    if (length == 0) break;
    // "ready" is manual-reset and must be cleared before "done" is set, or the next wait would
    // return at once on the old block.
    ResetEvent(ready);
    ASSERT_LE(length, kData);
    // For example, block 0 has length 0 * 7919 % 0x80000 + 1 = 1, and block 1 has length 7920.
    ASSERT_EQ(length, (blocks * 7919u) % kData + 1) << "block " << blocks;
    bool same = true;
    // Byte k of block i is (i * 31 + k * 7) truncated to a byte, the same pattern the producer
    // writes, so block 1 starts 31, 38, 45.
    for (DWORD k = 0; k < length && same; k++) same = view[k] == static_cast<BYTE>(blocks * 31 + k * 7);
    EXPECT_TRUE(same) << "block " << blocks;
    blocks++;
    // "done" is auto-reset, so each set releases the producer for exactly one more block.
    SetEvent(done);
  }
  EXPECT_EQ(blocks, kBlocks);
  EXPECT_EQ(producer.ReadLine(), "finished");
  EXPECT_EQ(producer.Wait(), 0);
  UnmapViewOfFile(view);
  CloseHandle(mapping);
  CloseHandle(ready);
  CloseHandle(done);
}

TEST(CrossProcess, DeadOwnerLeavesNoWaiterBlockedAndNoStaleObject) {
  const std::string name = UniqueName("dead");
  {
    CPeerProcess owner({"event", name});
    ASSERT_EQ(owner.ReadLine(), "ready");
    // Synchronize and modify-state rights are enough both to wait on the event and to set or reset
    // it.
    HANDLE event = OpenEventA(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, name.c_str());
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);   // created signalled by the owner
    ResetEvent(event);
    owner.Kill();
    // The owner's death does not signal the event, so the waiter still times out.
    EXPECT_EQ(WaitForSingleObject(event, 50), (DWORD)WAIT_TIMEOUT);
    SetEvent(event);   // the object outlives its creator while a handle remains
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    CloseHandle(event);
  }
  // An owner that dies holding the only handle takes the object with it, as on Windows.
  CPeerProcess owner({"event", name});
  ASSERT_EQ(owner.ReadLine(), "ready");
  owner.Kill();
  // The killed owner held the only handle, so this create makes a new object, reporting success
  // rather than already-exists, and unsignalled as requested.
  HANDLE fresh = CreateEventA(nullptr, TRUE, FALSE, name.c_str());
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_SUCCESS);
  EXPECT_EQ(WaitForSingleObject(fresh, 0), (DWORD)WAIT_TIMEOUT);
  CloseHandle(fresh);
}

}  // namespace
