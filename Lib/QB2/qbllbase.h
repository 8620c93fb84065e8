#pragma once
// The shared foundation of the engine and the client layer: pooled memory,
// the padlock, the reader/writer portal and the keyed lists. Each concept
// lives in its own header; this one gathers them.
#include "qbllbase_padlock.h"
#include "qbllbase_pool.h"
#include "qbllbase_portal.h"
