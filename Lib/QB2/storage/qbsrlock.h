#pragma once
// The lock manager: lock types and their matrices, the per-thread deadline,
// lock containers and their pool, transaction books, the manager itself and
// the requests of storage and engine code that raise the lock errors. Each
// concept lives in its own header; this one gathers them.
#include "storage/qbsrlock_types.h"
#include "storage/qbsrlock_deadline.h"
#include "storage/qbsrlock_item.h"
#include "storage/qbsrlock_container.h"
#include "storage/qbsrlock_pool.h"
#include "storage/qbsrlock_hash.h"
#include "storage/qbsrlock_trans.h"
#include "storage/qbsrlock_manager.h"
#include "storage/qbsrlock_wrappers.h"
