// The parsed filter as the engine's binary filter expression, where the
// engine's filter can say the same thing.
#include "client/qbfilter.h"
#include "client/qbfilter_node.h"

#include <cstring>
#include <limits>

#include "base/qbcodepage.h"
#include "engine/qbsrfilt.h"

namespace {

// The text in the field's character form: code-page bytes, or UTF-16 units
// for a wide field.
bool CharacterForm(const TqbDataDictionary& d, int32_t field, const std::string& utf8, std::string& out) {
  const int type = d.FieldType(field);
  if (!QBFilterIsTextType(type)) return false;
  const std::string narrow = QBUtf8ToNarrow(utf8);
  // The engine compares the code page's bytes; a text that does not come
  // back the same from them (bytes that are not UTF-8, a character the code
  // page lacks) would be looked for as some other text, so it is decided
  // here instead.
  if (QBNarrowToUtf8(narrow) != utf8) return false;
  if (type == qbtWideString || type == qbtWideChar) {
    const std::u16string wide = QBNarrowToUtf16(narrow);
    out.assign(reinterpret_cast<const char*>(wide.data()), wide.size() * 2);
  } else {
    out = narrow;
  }
  // A text longer than the field holds never matches; the engine refuses it,
  // so the filter is decided here instead.
  return out.size() <= QBFilterTextCapacity(type, d.FieldLength(field));
}

bool Emit(const TqbDataDictionary& d, const TqbFilterNode& n, TqbFilterBuilder& b) {
  switch (n.kind) {
    case TqbFilterNode::And:
    case TqbFilterNode::Or:
      if (n.children.size() > std::numeric_limits<uint16_t>::max()) return false;
      if (n.kind == TqbFilterNode::And)
        b.And(static_cast<uint16_t>(n.children.size()));
      else
        b.Or(static_cast<uint16_t>(n.children.size()));
      for (const auto& c : n.children)
        if (!Emit(d, *c, b)) return false;
      return true;
    case TqbFilterNode::Not:
      b.Not();
      return Emit(d, *n.children[0], b);
    case TqbFilterNode::IsNull: b.IsNull(static_cast<uint16_t>(n.field)); return true;
    case TqbFilterNode::IsNotNull: b.IsNotNull(static_cast<uint16_t>(n.field)); return true;
    case TqbFilterNode::CompareConst:
      // The engine compares texts with their case.
      if (n.ignoreCase) return false;
      b.Compare(static_cast<TqbFilterOp>(n.cmp), static_cast<uint16_t>(n.field), n.value.data(),
                static_cast<uint16_t>(n.value.size()));
      return true;
    case TqbFilterNode::CompareField:
      if (n.ignoreCase) return false;
      b.CompareFields(static_cast<TqbFilterOp>(n.cmp), static_cast<uint16_t>(n.field),
                      static_cast<uint16_t>(n.field2));
      return true;
    case TqbFilterNode::StartsWith: {
      std::string text;
      if (!CharacterForm(d, n.field, n.text, text)) return false;
      b.StartsWith(static_cast<uint16_t>(n.field), text, n.ignoreCase);
      return true;
    }
    case TqbFilterNode::Like: {
      // '%', 'abc%' and '%abc%' the engine can say; anything else it cannot.
      const std::string& p = n.text;
      if (p.find('_') != std::string::npos) return false;
      if (p == "%") {
        b.IsNotNull(static_cast<uint16_t>(n.field));
        return true;
      }
      const bool lead = !p.empty() && p.front() == '%';
      const bool trail = p.size() > (lead ? 1u : 0u) && p.back() == '%';
      const std::string inner = p.substr(lead ? 1 : 0, p.size() - (lead ? 1 : 0) - (trail ? 1 : 0));
      if (!trail || inner.find('%') != std::string::npos) return false;
      std::string text;
      if (!CharacterForm(d, n.field, inner, text)) return false;
      if (lead)
        b.Contains(static_cast<uint16_t>(n.field), text, n.ignoreCase);
      else
        b.StartsWith(static_cast<uint16_t>(n.field), text, n.ignoreCase);
      return true;
    }
  }
  return false;
}

}  // namespace

std::vector<uint8_t> QBNoFilterExpression() {
  TqbFilterBuilder none;
  std::vector<uint8_t> expression = none.Finish();
  expression.resize(qbFilterHeaderSize);
  const uint32_t size = static_cast<uint32_t>(qbFilterHeaderSize);
  std::memcpy(expression.data(), &size, sizeof size);
  return expression;
}

bool TqbFilterExpr::EngineExpression(std::vector<uint8_t>& expression) const {
  TqbFilterBuilder b;
  if (!Emit(dictionary_, *root_, b)) return false;
  expression = b.Finish();
  return true;
}
