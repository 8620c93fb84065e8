#include "storage/qbsrlock_types.h"

#include <array>

namespace {

constexpr int N = QB_LOCK_TYPE_COUNT;

constexpr std::array<const char*, N> Names = {
    "None", "Intent Shared", "Intent Exclusive", "Share", "Shared Intent Exclusive", "Update", "Exclusive",
};

// [requested][strongest granted]
constexpr bool Compatible[N][N] = {
    //          None IS IX S  SIX U  X
    /* None */ {1, 1, 1, 1, 1, 1, 1},
    /* IS   */ {1, 1, 1, 1, 1, 0, 0},
    /* IX   */ {1, 1, 1, 0, 0, 0, 0},
    /* S    */ {1, 1, 0, 1, 0, 0, 0},
    /* SIX  */ {1, 1, 0, 0, 0, 0, 0},
    /* U    */ {1, 0, 0, 1, 0, 0, 0},
    /* X    */ {1, 0, 0, 0, 0, 0, 0},
};

constexpr TqbSrLockType None = qbsltNone, IS = qbsltIntentS, IX = qbsltIntentX, S = qbsltShare,
                        SIX = qbsltSIX, U = qbsltUpdate, X = qbsltExclusive;

// [held][asked]
constexpr TqbSrLockType Conversion[N][N] = {
    //           None  IS   IX   S    SIX  U    X
    /* None */ {None, IS, IX, S, SIX, U, X},
    /* IS   */ {IS, IS, IX, S, SIX, U, X},
    /* IX   */ {IX, IX, IX, SIX, SIX, X, X},
    /* S    */ {S, S, SIX, S, SIX, U, X},
    /* SIX  */ {SIX, SIX, SIX, SIX, SIX, SIX, X},
    /* U    */ {U, U, X, U, SIX, U, X},
    /* X    */ {X, X, X, X, X, X, X},
};

bool Valid(uint8_t type) { return type < N; }

}  // namespace

std::string QBMapLockTypeToName(uint8_t type) {
  type = QBLockTypeValue(type);
  return Valid(type) ? Names[type] : "";
}

bool QBLockCompatible(TqbSrLockType requested, TqbSrLockType granted) {
  const uint8_t r = QBLockTypeValue(requested), g = QBLockTypeValue(granted);
  if (!Valid(r) || !Valid(g)) return r == qbsltNone || g == qbsltNone;
  return Compatible[r][g];
}

TqbSrLockType QBLockConversion(TqbSrLockType held, TqbSrLockType asked) {
  const uint8_t h = QBLockTypeValue(held), a = QBLockTypeValue(asked);
  // An unknown type can only be kept as the stronger of the two.
  if (!Valid(h) || !Valid(a)) return static_cast<TqbSrLockType>(h > a ? h : a);
  return Conversion[h][a];
}
