// pool_exit_probe: leaves an error in libcrypto's queue of a pool thread and
// returns from main with that thread idle; prints "ended" from an exit
// handler that runs after the pools' and before libcrypto's clean-up, and
// exits 3 there instead when a pool thread is still alive by then.
#include <openssl/crypto.h>
#include <openssl/err.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "core/blocking_pool.hpp"

namespace {

quenlow::BlockingPool* pool = nullptr;

void check_at_exit() {
  if (pool->thread_count() != 0) {
    std::fputs("a pool thread still runs as libcrypto cleans up\n", stderr);
    std::_Exit(3);
  }
  std::puts("ended");
  std::fflush(stdout);
}

}  // namespace

int main() {
  // Exit handlers run last registered first: libcrypto's is registered here,
  // this check next, and the pools' with the first pool.
  OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
  std::atexit(check_at_exit);
  pool = new quenlow::BlockingPool(std::chrono::hours(1));
  pool->submit([] { ERR_raise_data(ERR_LIB_USER, ERR_R_PASSED_INVALID_ARGUMENT, "kept in the thread's queue"); }).get();
  return 0;
}
