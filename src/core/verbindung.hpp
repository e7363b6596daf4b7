#pragma once
// One client TCP connection: its socket, its peer and the bytes read ahead of the
// current request. Every read goes through the buffer, so bytes of a pipelined next
// request that arrived with this one stay for it.
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace orvana {

// Request heads larger than this are refused (431).
constexpr size_t KOPF_GRENZE = 64 * 1024;

class Verbindung {
 public:
  Verbindung(int fd, std::string peer);
  ~Verbindung();
  Verbindung(const Verbindung&) = delete;
  Verbindung& operator=(const Verbindung&) = delete;

  int fd() const { return fd_; }
  const std::string& peer() const { return peer_; }

  // Reads what the socket has now without waiting; 1 = got bytes, 0 = nothing there yet,
  // -1 = the peer closed or the connection failed.
  int nachlesen();
  // Length of a complete request head at the start of the buffer (up to and including
  // the empty line), 0 while it is incomplete.
  size_t kopfLaenge() const;
  std::string_view gepuffert() const { return {puf_.data() + anfang_, ende_ - anfang_}; }
  void verbrauchen(size_t n);
  bool leer() const { return anfang_ == ende_; }

  // Blocking reads for the body; the socket's receive timeout ends a stalled peer.
  // -1 at the end of the connection or on an error.
  int zeichen();
  ssize_t lesen(char* ziel, size_t n);

  // Ends the connection after an answer that left request bytes unread: closing with
  // unread bytes makes the kernel send a reset, which can destroy the answer on its way to
  // the client. So the sending side closes first and what still comes is read and
  // dropped for a moment.
  void auslaufen();

  // Blocking writes of all bytes; false when the peer went away or stalled.
  bool senden(std::string_view a, std::string_view b = {}, std::string_view c = {});
  bool dateiSenden(int dateiFd, uint64_t start, uint64_t laenge);

  // Deadline (monotonic milliseconds) after which the idle sweep shuts the connection
  // down; 0 while a worker serves it.
  std::atomic<int64_t> frist{0};
  // Until when the head being received may take (0 = no head under way); kept by the
  // worker that serves the connection.
  int64_t kopfFrist = 0;

 private:
  bool fuellen();  // blocking: at least one more byte, or false
  int fd_;
  std::string peer_;
  std::string puf_;
  size_t anfang_ = 0, ende_ = 0;
};

// Monotonic clock in milliseconds, for deadlines.
int64_t jetztMs();

}  // namespace orvana
