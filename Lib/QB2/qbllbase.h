#pragma once
// The shared foundation of the engine and the client layer: pooled memory,
// the padlock, the reader/writer portal and the keyed lists. Each concept
// lives in its own header; this one gathers them. Collections are in
// qbllcoll.h, hash tables in qbhash.h, thread tools in qbllthrd.h.
#include "qbllbase_padlock.h"
#include "qbllbase_pool.h"
#include "qbllbase_poolbuffer.h"
#include "qbllbase_portal.h"
#include "qbllbase_array.h"
#include "qbllbase_listitem.h"
#include "qbllbase_list.h"
#include "qbllbase_threadlist.h"
#include "qbllbase_ptrlist.h"
#include "qbllbase_handlelist.h"
#include "qbllbase_strlist.h"
#include "qbllbase_queue.h"
