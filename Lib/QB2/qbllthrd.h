#pragma once
// Thread tools of the foundation: pooled semaphores and events, the
// TqbEvent wrapper and the timer thread.
#include "qbllthrd_sync.h"
#include "qbllthrd_pools.h"
#include "qbllthrd_event.h"
#include "qbllthrd_timer.h"
