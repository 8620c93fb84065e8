#pragma once
// Thread tools of the foundation: pooled semaphores and events, the
// TqbEvent wrapper and the timer thread.
#include "base/qbllthrd_sync.h"
#include "base/qbllthrd_pools.h"
#include "base/qbllthrd_event.h"
#include "base/qbllthrd_timer.h"
