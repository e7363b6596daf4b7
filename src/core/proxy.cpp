/*
 * Decides whether a peer address falls inside a comma-separated list of addresses or CIDR ranges,
 * and falls back to loopback when the list is empty. Both the peer and each entry are brought into
 * 16-byte IPv6 form, with IPv4 mapped as ::ffff:a.b.c.d. Each entry's prefix bits are then
 * compared byte by byte against the peer.
 */
#include "core/proxy.hpp"

#include <arpa/inet.h>

#include <array>
#include <cstring>

#include "core/config.hpp"
#include "core/text.hpp"

namespace orvana {

namespace {

// An address as 16 bytes (IPv4 mapped into IPv6).
bool adresseLesen(const std::string& s, std::array<unsigned char, 16>& a) {
  in_addr v4{};
  if (inet_pton(AF_INET, s.c_str(), &v4) == 1) {
    // Mapped layout is ten zero bytes, two 0xff bytes, then the four IPv4 bytes, so IPv4 and IPv6
    // share one comparison.
    a.fill(0);
    a[10] = a[11] = 0xff;
    std::memcpy(a.data() + 12, &v4, 4);
    return true;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, s.c_str(), &v6) == 1) {
    std::memcpy(a.data(), &v6, 16);
    return true;
  }
  return false;
}

bool imBereich(const std::array<unsigned char, 16>& ip, const std::string& eintrag) {
  std::string e = trimLeer(eintrag);
  if (e.empty()) return false;
  auto schraeg = e.find('/');
  std::string basis = e.substr(0, schraeg);
  std::array<unsigned char, 16> netz{};
  if (!adresseLesen(basis, netz)) return false;
  bool v4 = basis.find(':') == std::string::npos;
  // Without a slash all 128 bits must match, so a bare address is an exact match.
  int bits = 128;
  if (schraeg != std::string::npos) {
    try {
      bits = std::stoi(e.substr(schraeg + 1));
    } catch (...) {
      return false;
    }
    if (v4) bits += 96;
    if (bits < 0 || bits > 128) return false;
  }
  for (int i = 0; i < 16; ++i) {
    int rest = bits - i * 8;
    if (rest <= 0) break;
    // For a partial byte only the top rest bits count; for example, rest 4 gives mask 0xf0.
    unsigned char maske = rest >= 8 ? 0xff : static_cast<unsigned char>(0xff << (8 - rest));
    if ((ip[i] & maske) != (netz[i] & maske)) return false;
  }
  return true;
}

}  // namespace

bool vertrauterProxy(const std::string& peerIP, const std::string& trustedProxies) {
  std::array<unsigned char, 16> ip{};
  if (!adresseLesen(peerIP, ip)) return false;
  std::string liste = trimLeer(trustedProxies).empty() ? "127.0.0.0/8,::1" : trustedProxies;
  for (const auto& e : teile(liste, ','))
    if (imBereich(ip, e)) return true;
  return false;
}

bool vomVertrautenProxy(const Request& req) { return vertrauterProxy(req.peerIP(), Cfg.TrustedProxies); }

}  // namespace orvana
