/*
 * Checks how a client key is chosen from headers and the peer. When the peer is trusted,
 * clientSchluessel takes the first X-Forwarded-For entry trimmed of blanks, else X-Real-IP
 * unchanged, else the peer. When the peer is untrusted, it ignores both headers and returns the
 * peer address with any port and IPv6 brackets removed. vertrauterProxy decides that trust from a
 * comma-separated list of addresses and CIDR ranges, with loopback as the default.
 */
#include "auth/client_ip.hpp"

#include <gtest/gtest.h>

#include "core/proxy.hpp"

using namespace orvana;

TEST(ClientIP, ForwardingHeadersOnlyFromTrustedPeer) {
  struct Fall {
    bool vertraut;
    std::string xff, xri, peer, erwartet;
  };
  const Fall faelle[] = {
      {true, "203.0.113.5", "", "127.0.0.1", "203.0.113.5"},
      {true, "  203.0.113.5 , 10.0.0.1", "", "127.0.0.1", "203.0.113.5"},
      {true, " , 10.0.0.1", "", "127.0.0.1", ""},  // the part before the comma may be empty
      {true, "203.0.113.5", "198.51.100.1", "127.0.0.1", "203.0.113.5"},
      {true, "", "198.51.100.1", "127.0.0.1", "198.51.100.1"},
      {true, "", " 198.51.100.1 ", "127.0.0.1", " 198.51.100.1 "},  // X-Real-IP as it stands
      {true, "", "", "::1", "::1"},
      {false, "203.0.113.5", "198.51.100.1", "192.0.2.9", "192.0.2.9"},
      {false, "", "198.51.100.1", "2001:db8::1", "2001:db8::1"},
      {false, "", "", "192.0.2.9:4711", "192.0.2.9"},
      {false, "", "", "[2001:db8::1]:4711", "2001:db8::1"},
      {false, "", "", "kein-port", "kein-port"},
  };
  for (const auto& f : faelle)
    EXPECT_EQ(clientSchluessel(f.vertraut, f.xff, f.xri, f.peer), f.erwartet)
        << "xff=" << f.xff << " xri=" << f.xri << " peer=" << f.peer << " vertraut=" << f.vertraut;
}

TEST(ClientIP, TrustedProxyList) {
  // Empty list: loopback only.
  EXPECT_TRUE(vertrauterProxy("127.0.0.1", ""));
  EXPECT_TRUE(vertrauterProxy("127.8.9.10", ""));
  EXPECT_TRUE(vertrauterProxy("::1", ""));
  EXPECT_FALSE(vertrauterProxy("10.0.0.1", ""));
  // A configured list replaces loopback.
  EXPECT_FALSE(vertrauterProxy("127.0.0.1", "10.9.9.9"));
  EXPECT_TRUE(vertrauterProxy("10.9.9.9", "10.9.9.9"));
  EXPECT_TRUE(vertrauterProxy("172.16.4.2", "10.9.9.9, 172.16.0.0/12"));
  EXPECT_FALSE(vertrauterProxy("172.32.0.1", "10.9.9.9, 172.16.0.0/12"));
}
