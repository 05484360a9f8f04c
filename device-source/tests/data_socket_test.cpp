// The data connection: its bound client port, the connection to the device's data port, the hand-over
// between the session's thread and the receiving thread, and who closes it.
#include "DataSocket.h"

#include "DeviceNetworkTest.h"
#include "PeerConnection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using namespace zarn::test;

ULONG Address(const char* text) {
  return inet_addr(text);
}

class DataSocketTest : public CDeviceNetworkTest {};

TEST_F(DataSocketTest, TheAnnouncedPortIsThePortTheDeviceSeesAndDataFlows) {
  CPeerListener device("127.0.4.20");
  CDataSocket data;
  int port = 0;
  const SOCKET created = data.Create(0, &port);
  ASSERT_NE(created, INVALID_SOCKET);
  EXPECT_NE(port, 0);
  // A second Create keeps the bound socket.
  int again = 0;
  EXPECT_EQ(data.Create(0, &again), created);
  EXPECT_EQ(again, port);

  int connectedPort = 0;
  data.Connect(0, device.Port(), Address("127.0.4.20"), &connectedPort);
  EXPECT_EQ(connectedPort, port);
  uint16_t peerPort = 0;
  CPeerEnd end = device.Accept(5000, &peerPort);
  ASSERT_TRUE(end.Ok());
  EXPECT_EQ(peerPort, port);
  ASSERT_EQ(data.ConnectedSocket(), created);
  ASSERT_TRUE(end.Send(std::string("chunk")));
  char received[5];
  EXPECT_EQ(recv(data.ConnectedSocket(), received, 5, MSG_WAITALL), 5);

  // Close leaves a connection alone until the receiving thread has taken it.
  data.Close();
  EXPECT_TRUE(end.Quiet(50));
  data.MarkInUse();
  data.Close();
  EXPECT_EQ(data.ConnectedSocket(), INVALID_SOCKET);
  EXPECT_FALSE(end.Quiet(5000));   // the end of the connection
}

TEST_F(DataSocketTest, AFailedConnectLeavesASocketWhoseFirstReceiveFails) {
  uint16_t closedPort = 0;
  {
    CPeerListener gone("127.0.4.21");
    closedPort = gone.Port();
  }
  CDataSocket data;
  ASSERT_NE(data.Create(0, nullptr), INVALID_SOCKET);
  data.Connect(0, closedPort, Address("127.0.4.21"), nullptr);
  ASSERT_NE(data.ConnectedSocket(), INVALID_SOCKET);
  std::vector<BYTE> buffer(4096);
  data.Receiver().SetBuffer(buffer.data(), 4096);
  EXPECT_EQ(data.Receiver().ReceiveKemu(data.ConnectedSocket()), WSAENOTCONN);
}

TEST_F(DataSocketTest, TheHandOverWaitsUntilTheReceivingThreadHasTheConnection) {
  DeviceNetworkDefaultLimits().waitConnectedMs = 20;
  CDataSocket data;
  std::atomic<int> attempts{0};
  std::atomic<bool> taken{false};
  std::thread receiving([&] {
    // The receiving thread asks again and again while the session negotiates.
    while (!data.WaitConnected()) ++attempts;
    data.MarkInUse();
    taken = true;
  });
  while (attempts < 2) std::this_thread::yield();
  EXPECT_FALSE(taken);
  EXPECT_TRUE(data.SignalConnected(7));
  receiving.join();
  EXPECT_TRUE(taken);
  EXPECT_EQ(data.HandOverValue(), 7u);
  // Nothing is left over for a later hand-over.
  EXPECT_FALSE(data.WaitConnected());
}

TEST_F(DataSocketTest, ACancelledHandOverIsWithdrawn) {
  DeviceNetworkDefaultLimits().waitConnectedMs = 20;
  CDataSocket data;
  const HANDLE cancel = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  EXPECT_FALSE(data.SignalConnected(0, cancel));
  EXPECT_FALSE(data.WaitConnected());
  CloseHandle(cancel);
}

}  // namespace
