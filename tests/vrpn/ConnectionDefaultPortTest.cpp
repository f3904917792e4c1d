// The well-known port: a server opened without a name listens on 3883 on all
// interfaces, and clients that name no port find it, on both paths.
#include <gtest/gtest.h>

#include "ConnectionTestSupport.h"

using namespace conntest;

namespace {

TEST(VrpnDefaultPort, ServerAndClientsMeetOn3883) {
  vrpn_Connection* server = vrpn_create_server_connection();
  ASSERT_TRUE(server->doing_okay()) << "port 3883 is busy: is a Nodvane or VRPN server running on this machine?";
  EXPECT_EQ(3883, vrpn_server_listen_port(server));

  testing::internal::CaptureStderr();
  vrpn_Connection* second = vrpn_create_server_connection(":3883");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(second->doing_okay());
  EXPECT_NE(std::string::npos, err.find("3883")) << err;
  second->removeReference();

  vrpn_Connection* lob = vrpn_get_connection_by_name("Tracker0@localhost", NULL, NULL, NULL, NULL, NULL, true);
  vrpn_Connection* tcp = vrpn_get_connection_by_name("Tracker0@tcp://localhost", NULL, NULL, NULL, NULL, NULL, true);
  ASSERT_TRUE(pumpUntil({server, lob, tcp}, [&] { return lob->connected() && tcp->connected(); }));
  lob->removeReference();
  tcp->removeReference();
  server->removeReference();
}

}  // namespace
