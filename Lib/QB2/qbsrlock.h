#pragma once
// The lock manager: lock types and their matrices, the per-thread deadline,
// lock containers and their pool, transaction books, the manager itself and
// the requests of storage and engine code that raise the lock errors. Each
// concept lives in its own header; this one gathers them.
#include "qbsrlock_types.h"
#include "qbsrlock_deadline.h"
#include "qbsrlock_item.h"
#include "qbsrlock_container.h"
#include "qbsrlock_pool.h"
#include "qbsrlock_hash.h"
#include "qbsrlock_trans.h"
#include "qbsrlock_manager.h"
#include "qbsrlock_wrappers.h"
