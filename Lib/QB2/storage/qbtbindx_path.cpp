/*
 * A key path is reset to its defaults; the last two functions then mark it as before the first
 * entry or after the last.
 */
#include "storage/qbtbindx_path.h"

void QBTblKeyPathInit(TqbKeyPath& keyPath) { keyPath = TqbKeyPath{}; }

void QBTblKeyPathSetBOF(TqbKeyPath& keyPath) {
  keyPath = TqbKeyPath{};
  keyPath.Status = qbkpBOF;
}

void QBTblKeyPathSetEOF(TqbKeyPath& keyPath) {
  keyPath = TqbKeyPath{};
  keyPath.Status = qbkpEOF;
}
