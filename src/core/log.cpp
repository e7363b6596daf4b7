/*
 * Each message becomes one line (the local time prefix, the message, and a newline if it lacks
 * one) and is written to standard error under one mutex, so lines from concurrent threads do not
 * interleave. logFatal then ends the process with status 1 through _Exit.
 */
#include "core/log.hpp"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>
#include <unistd.h>

namespace orvana {

namespace {
std::mutex logMu;

std::string zeile(std::string_view meldung) {
  std::time_t jetzt = std::time(nullptr);
  std::tm t{};
  localtime_r(&jetzt, &t);
  char prefix[32];
  std::strftime(prefix, sizeof prefix, "%Y/%m/%d %H:%M:%S ", &t);
  std::string s(prefix);
  s.append(meldung);
  if (s.empty() || s.back() != '\n') s.push_back('\n');
  return s;
}

void schreibe(const std::string& s) {
  std::lock_guard lock(logMu);
  size_t off = 0;
  while (off < s.size()) {
    ssize_t n = ::write(STDERR_FILENO, s.data() + off, s.size() - off);
    // A partial write resumes at off; an error or a zero-byte write drops the rest of the line.
    if (n <= 0) return;
    off += static_cast<size_t>(n);
  }
}
}  // namespace

void logZeile(std::string_view meldung) { schreibe(zeile(meldung)); }

void logFatal(std::string_view meldung) {
  schreibe(zeile(meldung));
  std::_Exit(1);
}

}  // namespace orvana
