/*
 * Wraps one client socket with a read buffer that serves two kinds of reading. nachlesen fills it
 * without blocking while a request head is collected, and fuellen, zeichen and lesen block,
 * bounded by the socket's receive timeout, while a body is read. The unread bytes are always
 * puf_[anfang_, ende_), so pipelined bytes stay for the next request. Writes go straight to the
 * socket, and the destructor closes the descriptor.
 */
#include "core/verbindung.hpp"

#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace orvana {

namespace {
constexpr size_t START_GROESSE = 16 * 1024;
}  // namespace

// Monotonic milliseconds, so deadlines are not moved by changes to the wall clock.
int64_t jetztMs() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

Verbindung::Verbindung(int fd, std::string peer) : fd_(fd), peer_(std::move(peer)) {}

Verbindung::~Verbindung() { ::close(fd_); }

void Verbindung::verbrauchen(size_t n) {
  anfang_ += n;
  // Once everything is consumed both ends return to zero, so the next read starts at the front.
  if (anfang_ >= ende_) anfang_ = ende_ = 0;
}

// Returns 1 after new bytes or when the buffer is already past KOPF_GRENZE, 0 when the socket has
// nothing now, and -1 on end or error. The buffer grows 16 KiB, 32 KiB and so on, capped at
// KOPF_GRENZE + 1.
int Verbindung::nachlesen() {
  if (anfang_ > 0) {
    // The head being read starts at the front, so its size is what the buffer holds.
    std::memmove(puf_.data(), puf_.data() + anfang_, ende_ - anfang_);
    ende_ -= anfang_;
    anfang_ = 0;
  }
  if (puf_.size() < START_GROESSE) puf_.resize(START_GROESSE);
  if (ende_ == puf_.size()) {
    // One more than the limit, so an over-long head is recognised as such.
    if (puf_.size() > KOPF_GRENZE) return 1;
    puf_.resize(std::min(puf_.size() * 2, KOPF_GRENZE + 1));
  }
  while (true) {
    ssize_t n = ::recv(fd_, puf_.data() + ende_, puf_.size() - ende_, MSG_DONTWAIT);
    if (n > 0) {
      ende_ += static_cast<size_t>(n);
      return 1;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
    return -1;
  }
}

size_t Verbindung::kopfLaenge() const {
  std::string_view b = gepuffert();
  // Lines may end in a bare LF as well as CR LF.
  for (size_t i = b.find('\n'); i != std::string_view::npos; i = b.find('\n', i + 1)) {
    size_t j = i + 1;
    if (j < b.size() && b[j] == '\r') ++j;
    if (j < b.size() && b[j] == '\n') return j + 1;
  }
  return 0;
}

bool Verbindung::fuellen() {
  // Compacts only when no free space is left at the end, unlike nachlesen, which always moves the
  // unread bytes to the front.
  if (anfang_ == ende_) anfang_ = ende_ = 0;
  if (puf_.size() < START_GROESSE) puf_.resize(START_GROESSE);
  if (ende_ == puf_.size()) {
    std::memmove(puf_.data(), puf_.data() + anfang_, ende_ - anfang_);
    ende_ -= anfang_;
    anfang_ = 0;
  }
  while (true) {
    ssize_t n = ::recv(fd_, puf_.data() + ende_, puf_.size() - ende_, 0);
    if (n > 0) {
      ende_ += static_cast<size_t>(n);
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    return false;  // end, error, or the receive timeout
  }
}

int Verbindung::zeichen() {
  if (anfang_ == ende_ && !fuellen()) return -1;
  unsigned char c = static_cast<unsigned char>(puf_[anfang_]);
  verbrauchen(1);
  return c;
}

ssize_t Verbindung::lesen(char* ziel, size_t n) {
  if (n == 0) return 0;
  if (anfang_ == ende_) {
    // Large reads skip the buffer; nothing beyond n is taken from the socket.
    if (n >= START_GROESSE) {
      while (true) {
        ssize_t r = ::recv(fd_, ziel, n, 0);
        if (r < 0 && errno == EINTR) continue;
        return r > 0 ? r : -1;
      }
    }
    if (!fuellen()) return -1;
  }
  size_t k = std::min(n, ende_ - anfang_);
  std::memcpy(ziel, puf_.data() + anfang_, k);
  verbrauchen(k);
  return static_cast<ssize_t>(k);
}

// Half-closes, then reads and drops what the peer still sends, for at most 2 seconds or 4 MiB, so
// the answer already written is not cut off by a reset from closing with unread data.
void Verbindung::auslaufen() {
  ::shutdown(fd_, SHUT_WR);
  timeval kurz{0, 200'000};
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &kurz, sizeof kurz);
  int64_t ende = jetztMs() + 2000;
  char muell[16384];
  size_t summe = 0;
  while (jetztMs() < ende && summe < (4u << 20)) {
    ssize_t n = ::recv(fd_, muell, sizeof muell, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    summe += static_cast<size_t>(n);
  }
}

bool Verbindung::senden(std::string_view a, std::string_view b, std::string_view c) {
  iovec teile[3] = {{const_cast<char*>(a.data()), a.size()},
                    {const_cast<char*>(b.data()), b.size()},
                    {const_cast<char*>(c.data()), c.size()}};
  int anzahl = 3;
  iovec* iov = teile;
  while (anzahl > 0) {
    if (iov->iov_len == 0) {
      ++iov;
      --anzahl;
      continue;
    }
    msghdr m{};
    m.msg_iov = iov;
    m.msg_iovlen = static_cast<size_t>(anzahl);
    ssize_t n = ::sendmsg(fd_, &m, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;  // includes the socket's send timeout
    auto rest = static_cast<size_t>(n);
    // Drops the vectors sent in full and moves into a partly sent one: with sizes 10, 5 and 0 and
    // 12 bytes sent, b is left with its last 3 bytes.
    while (anzahl > 0 && rest >= iov->iov_len) {
      rest -= iov->iov_len;
      ++iov;
      --anzahl;
    }
    if (anzahl > 0) {
      iov->iov_base = static_cast<char*>(iov->iov_base) + rest;
      iov->iov_len -= rest;
    }
  }
  return true;
}

bool Verbindung::dateiSenden(int dateiFd, uint64_t start, uint64_t laenge) {
  off_t pos = static_cast<off_t>(start);
  while (laenge > 0) {
    // sendfile advances pos itself; each call asks for at most 1 GiB.
    ssize_t n = ::sendfile(fd_, dateiFd, &pos, static_cast<size_t>(std::min<uint64_t>(laenge, 1u << 30)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;  // includes the socket's send timeout
    laenge -= static_cast<uint64_t>(n);
  }
  return true;
}

}  // namespace orvana
