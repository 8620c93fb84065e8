/*
 * Each pool is built on first use and never deleted, so objects destroyed during static teardown
 * can still be returned.
 */
#include "base/qbllthrd_pools.h"

TqbSemaphorePool& QBSemaphorePool() {
  static TqbSemaphorePool* const pool = new TqbSemaphorePool();
  return *pool;
}

TqbEventPool& QBEventPool() {
  static TqbEventPool* const pool = new TqbEventPool();
  return *pool;
}
