// The bare bcrypt rate of this machine: checks of a $2a$10$ hash per second with libxcrypt's
// crypt_rn, the way a sign-in checks a password, on N threads for about S seconds.
//
//   bcrypt_rate [threads=2] [seconds=5]   prints "<checks per second> <checks> <seconds>"
#include <crypt.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
  const int threads = argc > 1 ? std::atoi(argv[1]) : 2;
  const double sekunden = argc > 2 ? std::atof(argv[2]) : 5.0;
  const char* passwort = "tulpenfeld";

  char salz[CRYPT_GENSALT_OUTPUT_SIZE];
  if (!crypt_gensalt_rn("$2a$", 10, nullptr, 0, salz, sizeof salz)) return 1;
  auto daten = std::make_unique<crypt_data>();
  const char* h = crypt_rn(passwort, salz, daten.get(), sizeof(crypt_data));
  if (!h || h[0] == '*') return 1;
  const std::string hash(h);

  using Uhr = std::chrono::steady_clock;
  std::atomic<long> pruefungen{0};
  std::atomic<bool> falsch{false};
  const auto start = Uhr::now();
  const auto ende = start + std::chrono::duration<double>(sekunden);
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      auto d = std::make_unique<crypt_data>();
      while (Uhr::now() < ende) {
        const char* r = crypt_rn(passwort, hash.c_str(), d.get(), sizeof(crypt_data));
        if (!r || hash != r) falsch = true;
        ++pruefungen;
      }
    });
  }
  for (auto& th : pool) th.join();
  const double dauer = std::chrono::duration<double>(Uhr::now() - start).count();
  if (falsch) {
    std::fprintf(stderr, "bcrypt_rate: a check did not reproduce the hash\n");
    return 1;
  }
  std::printf("%.2f %ld %.2f\n", static_cast<double>(pruefungen) / dauer, pruefungen.load(), dauer);
  return 0;
}
