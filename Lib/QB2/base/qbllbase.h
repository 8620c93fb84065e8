#pragma once
// Containers and locks (no base class, despite the name): the shared foundation of
// every layer: pooled memory, the padlock, the reader/writer portal and the keyed
// lists. Each concept lives in its own header; this one gathers them. Collections
// are in qbllcoll.h, hash tables in qbhash.h, thread tools in qbllthrd.h.
#include "base/qbllbase_padlock.h"
#include "base/qbllbase_pool.h"
#include "base/qbllbase_poolbuffer.h"
#include "base/qbllbase_portal.h"
#include "base/qbllbase_array.h"
#include "base/qbllbase_listitem.h"
#include "base/qbllbase_list.h"
#include "base/qbllbase_threadlist.h"
#include "base/qbllbase_ptrlist.h"
#include "base/qbllbase_handlelist.h"
#include "base/qbllbase_strlist.h"
#include "base/qbllbase_queue.h"
