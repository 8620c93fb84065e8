// A cursor after its table gained or lost an index: what it keeps per index
// was made from the old dictionary, and the numbers above a dropped index
// moved down.
#include "engine/qbsrcur.h"
#include "engine/qbsrtabl.h"

void TqbSrCursor::IndexesChanged(int32_t indexNo) {
  const TqbServerDataDict& dict = table_->Dictionary();
  indexes_.assign(static_cast<size_t>(dict.IndexCount()), TqbIndexData{});
  indexNo_ = indexNo;
  keyLength_ = indexNo == 0 ? 8 : dict.IndexKeyLength(indexNo);
  curKey_.assign(static_cast<size_t>(keyLength_), 0);
  ToBOF();
}
