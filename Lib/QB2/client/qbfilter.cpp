/*
 * Turns a filter text into a tree of TqbFilterNode and tests raw records of a data dictionary
 * against it. A recursive-descent parser reads one token ahead and builds OR over AND over NOT
 * over single comparisons. It resolves field names to field numbers and converts each constant
 * into the field's stored bytes, so evaluation can compare stored forms directly. Evaluation walks
 * the tree once per record, stops AND and OR early, and treats any comparison on a null field as
 * false. TqbFilterExpr can also build a tree without text, as equalities taken from a record, and
 * can AND another tree onto its own.
 */
#include "client/qbfilter.h"

#include <cctype>
#include <cmath>
#include <cstring>
#include <optional>

#include "DataSet/dsdatetime.h"
#include "DataSet/dsfield.h"
#include "base/qbcodepage.h"
#include "base/qbsrbde.h"
#include "client/qbfilter_node.h"
#include "client/qbtable.h"
#include "client/qbtable_defs.h"
#include "client/qbtable_translate.h"
#include "storage/qblldict_compare.h"

using dataset::FieldType;

namespace {

// position is the 1-based offset of the token's first character after skipped spaces; at the end
// of the text it is one past the last character. Error messages report it.
struct Token {
  enum Kind { End, Word, Name, String, Number, Op, LParen, RParen };
  Kind kind = End;
  std::string text;
  int position = 0;  // 1-based
};

// The field types that LIKE, prefix matching and case-insensitive comparison accept.
bool IsText(int type) {
  switch (type) {
    case qbtChar:
    case qbtWideChar:
    case qbtShortString:
    case qbtShortAnsiStr:
    case qbtNullString:
    case qbtNullAnsiStr:
    case qbtWideString: return true;
    default: return false;
  }
}

// Decodes UTF-8 by the lead byte: 1 to 4 bytes, each continuation byte adding six bits. A sequence
// cut short by the end of the text, or a byte that cannot start a sequence, is kept as one code
// unit of its own value. Example: C3 A9 has lead 0xC3 and length 2; the mask 0x7F>>2 = 0x1F leaves
// 3, and (3<<6)|0x29 = 0xE9.
std::u32string Utf32(std::string_view s) {
  std::u32string out;
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    size_t n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 1;
    if (i + n > s.size()) n = 1;
    char32_t c = n == 1 ? b : (b & (0x7F >> n));
    for (size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out += c;
    i += n;
  }
  return out;
}

// Only ASCII is upper-cased; code points from 0x80 up are compared as they are, even when case is
// ignored.
char32_t Fold(char32_t c) { return c < 0x80 ? static_cast<char32_t>(std::toupper(static_cast<int>(c))) : c; }

// % any run, _ one character.
bool LikeMatch(const std::u32string& text, const std::u32string& pattern, bool ignoreCase) {
  // Greedy matching with one backtrack point. On a mismatch after a %, the pattern resumes just
  // past that % and the % takes one more text character. Example: text "abcd" and pattern "a%d":
  // the % is recorded at t=1, 'd' fails against 'b' and 'c', and each failure moves starT on until
  // 'd' matches. Trailing % signs match an empty rest. There is no escape, so % and _ cannot be
  // matched literally.
  size_t t = 0, p = 0, starP = std::u32string::npos, starT = 0;
  auto same = [&](char32_t a, char32_t b) { return ignoreCase ? Fold(a) == Fold(b) : a == b; };
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == U'_' || (pattern[p] != U'%' && same(pattern[p], text[t])))) {
      ++t, ++p;
    } else if (p < pattern.size() && pattern[p] == U'%') {
      starP = p++, starT = t;
    } else if (starP != std::u32string::npos) {
      p = starP + 1, t = ++starT;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == U'%') ++p;
  return p == pattern.size();
}

class Parser {
 public:
  // Reads the first token at once, so tok_ always holds the next unread token. Partial matching
  // with a trailing * is on unless qbfoNoPartialCompare is given.
  Parser(std::string_view text, const TqbDataDictionary& d, uint32_t options)
      : text_(text), dict_(d), ignoreCase_(options & qbfoCaseInsensitive),
        partial_(!(options & qbfoNoPartialCompare)) {
    Advance();
  }

  // A text of only spaces fails as empty. Anything left after a complete OR expression, such as a
  // stray ')', is reported at that token.
  std::unique_ptr<TqbFilterNode> Parse() {
    if (tok_.kind == Token::End) Fail("the filter is empty");
    auto root = Or();
    if (tok_.kind != Token::End) Fail("unexpected '" + tok_.text + "'");
    return root;
  }

 private:
  // Reports the current token's position unless a position is given; EqbFilterError carries both
  // the message and the position.
  [[noreturn]] void Fail(const std::string& what, int position = 0) const {
    const int at = position > 0 ? position : tok_.position;
    throw EqbFilterError("Quillbase: Filter error at position " + std::to_string(at) + ": " + what, at);
  }

  // Compares the token upper-cased against w, so w must be written in upper case.
  bool IsWord(const char* w) const {
    if (tok_.kind != Token::Word || tok_.text.size() != std::strlen(w)) return false;
    for (size_t i = 0; i < tok_.text.size(); ++i)
      if (std::toupper(static_cast<unsigned char>(tok_.text[i])) != w[i]) return false;
    return true;
  }

  // Skips spaces, then classifies the next token by its first character: a parenthesis, text
  // quoted in ' or ", a bracketed field name, a number, a word, or one of the operators. Any other
  // character fails.
  void Advance() {
    while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) ++pos_;
    tok_ = Token{};
    tok_.position = static_cast<int>(pos_) + 1;
    if (pos_ >= text_.size()) return;
    const char c = text_[pos_];
    if (c == '(' || c == ')') {
      tok_.kind = c == '(' ? Token::LParen : Token::RParen;
      tok_.text = std::string(1, c);
      ++pos_;
    } else if (c == '\'' || c == '"') {
      // Quoted text; the quote doubled stands for itself.
      tok_.kind = Token::String;
      ++pos_;
      for (;;) {
        if (pos_ >= text_.size()) Fail("unterminated string", tok_.position);
        if (text_[pos_] == c) {
          if (pos_ + 1 < text_.size() && text_[pos_ + 1] == c) {
            tok_.text += c;
            pos_ += 2;
            continue;
          }
          ++pos_;
          break;
        }
        tok_.text += text_[pos_++];
      }
    } else if (c == '[') {
      // Brackets allow field names with spaces or symbols. The text inside is taken as it is, and
      // there is no escape for ']'.
      const size_t end = text_.find(']', pos_);
      if (end == std::string_view::npos) Fail("unterminated field name", tok_.position);
      tok_.kind = Token::Name;
      tok_.text = std::string(text_.substr(pos_ + 1, end - pos_ - 1));
      pos_ = end + 1;
    } else if (std::isdigit(static_cast<unsigned char>(c)) ||
               ((c == '-' || c == '+' || c == '.') && pos_ + 1 < text_.size() &&
                (std::isdigit(static_cast<unsigned char>(text_[pos_ + 1])) || text_[pos_ + 1] == '.'))) {
      // A sign or dot starts a number only when a digit or dot follows, so "-5" and ".5" are
      // numbers while a lone "-" reaches the operator table and fails. The token runs over
      // letters, digits, dots, and a sign right after e or E, so "1.5e-3" is one token; its value
      // is checked only when it is converted.
      tok_.kind = Token::Number;
      size_t n = pos_ + 1;
      while (n < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[n])) || text_[n] == '.' ||
                                  ((text_[n] == '-' || text_[n] == '+') && (text_[n - 1] == 'e' || text_[n - 1] == 'E'))))
        ++n;
      tok_.text = std::string(text_.substr(pos_, n - pos_));
      pos_ = n;
    } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
      tok_.kind = Token::Word;
      size_t n = pos_ + 1;
      while (n < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[n])) || text_[n] == '_')) ++n;
      tok_.text = std::string(text_.substr(pos_, n - pos_));
      pos_ = n;
    } else {
      // Two-character operators are tried first, so "<=" is not read as "<" followed by "=".
      static const char* kOps[] = {"<>", "!=", "<=", ">=", "=", "<", ">"};
      for (const char* op : kOps) {
        if (text_.substr(pos_, std::strlen(op)) == op) {
          tok_.kind = Token::Op;
          tok_.text = op;
          pos_ += std::strlen(op);
          return;
        }
      }
      Fail(std::string("unexpected character '") + c + "'");
    }
  }

  std::unique_ptr<TqbFilterNode> Join(TqbFilterNode::Kind kind, std::unique_ptr<TqbFilterNode> first,
                                      const char* word, std::unique_ptr<TqbFilterNode> (Parser::*next)()) {
    // Builds one flat node: "a AND b AND c" gives a single And with three children, and a lone
    // operand is returned without a wrapper.
    if (!IsWord(word)) return first;
    auto node = std::make_unique<TqbFilterNode>();
    node->kind = kind;
    node->children.push_back(std::move(first));
    while (IsWord(word)) {
      Advance();
      node->children.push_back((this->*next)());
    }
    return node;
  }

  std::unique_ptr<TqbFilterNode> Or() { return Join(TqbFilterNode::Or, And(), "OR", &Parser::And); }
  std::unique_ptr<TqbFilterNode> And() { return Join(TqbFilterNode::And, Not(), "AND", &Parser::Not); }

  // Each NOT and each '(' nests one level deeper. A limit far above what
  // anyone types keeps the parser's recursion (and the engine's, which
  // takes the same tree) off the end of the stack, whatever the text.
  static constexpr int kMaxNesting = 24;
  // A scope counter: the constructor fails once the depth passes the limit, and the destructor
  // takes its step back, also when parsing below it throws.
  class Nesting {
   public:
    explicit Nesting(Parser& p) : p_(p) {
      if (++p_.nesting_ > kMaxNesting) p_.Fail("the filter is nested too deeply");
    }
    ~Nesting() { --p_.nesting_; }
    Nesting(const Nesting&) = delete;
    Nesting& operator=(const Nesting&) = delete;

   private:
    Parser& p_;
  };

  // NOT binds tighter than AND and recurses on itself, so "NOT NOT a = 1" becomes two nested Not
  // nodes, each counting toward the nesting limit.
  std::unique_ptr<TqbFilterNode> Not() {
    if (!IsWord("NOT")) return Primary();
    Nesting nesting(*this);
    Advance();
    auto node = std::make_unique<TqbFilterNode>();
    node->kind = TqbFilterNode::Not;
    node->children.push_back(Not());
    return node;
  }

  struct Operand {
    bool isField = false;
    int32_t field = -1;
    Token token;
  };

  // The words TRUE and FALSE stay values and the reserved words fail; any other word or bracketed
  // name must be a dictionary field. Strings and numbers are kept as tokens and converted later.
  Operand ReadOperand() {
    Operand o;
    o.token = tok_;
    switch (tok_.kind) {
      case Token::Name:
      case Token::Word:
        if (tok_.kind == Token::Word && (IsWord("TRUE") || IsWord("FALSE"))) break;
        if (tok_.kind == Token::Word && (IsWord("AND") || IsWord("OR") || IsWord("NOT") || IsWord("IS") ||
                                         IsWord("NULL") || IsWord("LIKE")))
          Fail("a field or a value expected before '" + tok_.text + "'");
        o.isField = true;
        o.field = dict_.FieldByName(tok_.text);
        if (o.field < 0) Fail("unknown field '" + tok_.text + "'");
        break;
      case Token::String:
      case Token::Number: break;
      case Token::End: Fail("a field or a value expected at the end");
      default: Fail("a field or a value expected before '" + tok_.text + "'");
    }
    Advance();
    return o;
  }

  // Parses either a parenthesized expression or one condition: field IS [NOT] NULL, field [NOT]
  // LIKE 'pattern', or two operands joined by an operator.
  std::unique_ptr<TqbFilterNode> Primary() {
    if (tok_.kind == Token::LParen) {
      Nesting nesting(*this);
      const int open = tok_.position;
      Advance();
      auto inner = Or();
      if (tok_.kind != Token::RParen) Fail(tok_.kind == Token::End ? "')' missing for '(' at position " +
                                                                         std::to_string(open)
                                                                   : "')' expected before '" + tok_.text + "'");
      Advance();
      return inner;
    }
    Operand left = ReadOperand();
    if (IsWord("IS")) {
      Advance();
      bool negate = false;
      // IS is handled before NOT LIKE, so a NOT that follows IS always belongs to NULL.
      if (IsWord("NOT")) negate = true, Advance();
      if (!IsWord("NULL")) Fail("NULL expected");
      if (!left.isField) Fail("IS NULL needs a field", left.token.position);
      Advance();
      auto node = std::make_unique<TqbFilterNode>();
      node->kind = negate ? TqbFilterNode::IsNotNull : TqbFilterNode::IsNull;
      node->field = left.field;
      return node;
    }
    bool notLike = false;
    // A NOT after an operand must introduce LIKE; the result is a Not node wrapping the Like node.
    if (IsWord("NOT")) {
      Advance();
      if (!IsWord("LIKE")) Fail("LIKE expected after NOT");
      notLike = true;
    }
    if (IsWord("LIKE")) {
      Advance();
      // LIKE needs a text field on the left. The pattern is kept both as UTF-8 text and as UTF-32
      // for matching.
      if (!left.isField || !IsText(dict_.FieldType(left.field)))
        Fail("LIKE needs a text field", left.token.position);
      if (tok_.kind != Token::String) Fail("a quoted pattern expected after LIKE");
      auto node = std::make_unique<TqbFilterNode>();
      node->kind = TqbFilterNode::Like;
      node->field = left.field;
      node->pattern = Utf32(tok_.text);
      node->text = tok_.text;
      node->ignoreCase = ignoreCase_;
      Advance();
      return notLike ? Negate(std::move(node)) : std::move(node);
    }
    if (tok_.kind != Token::Op) Fail(tok_.kind == Token::End ? "an operator expected at the end"
                                                             : "an operator expected before '" + tok_.text + "'");
    const Token opToken = tok_;
    TqbFilterCmp cmp = TqbFilterCmp::Equal;
    const std::string& op = opToken.text;
    if (op == "<>" || op == "!=") cmp = TqbFilterCmp::NotEqual;
    if (op == "<") cmp = TqbFilterCmp::Less;
    if (op == "<=") cmp = TqbFilterCmp::LessEqual;
    if (op == ">") cmp = TqbFilterCmp::Greater;
    if (op == ">=") cmp = TqbFilterCmp::GreaterEqual;
    Advance();
    Operand right = ReadOperand();
    if (!left.isField && !right.isField) Fail("a comparison needs a field", left.token.position);
    // A constant on the left is moved to the right and the operator mirrored, so "5 < [Qty]"
    // becomes Qty > 5.
    if (!left.isField) {
      std::swap(left, right);
      cmp = Mirror(cmp);
    }
    auto node = std::make_unique<TqbFilterNode>();
    node->field = left.field;
    // Case is ignored only for text fields, whatever the option says.
    node->ignoreCase = ignoreCase_ && IsText(dict_.FieldType(left.field));
    const int type = dict_.FieldType(left.field);
    if (QBIsBLOBFieldType(type)) Fail("BLOB fields cannot be compared", left.token.position);
    if (right.isField) {
      // Two fields compare only when their type and length match, because Eval compares their
      // stored bytes using the left field's type and length.
      if (dict_.FieldType(right.field) != type || dict_.FieldLength(right.field) != dict_.FieldLength(left.field))
        Fail("fields of different types cannot be compared", right.token.position);
      node->kind = TqbFilterNode::CompareField;
      node->cmp = cmp;
      node->field2 = right.field;
      return node;
    }
    std::string value = right.token.text;
    // With partial matching on, "= 'Sm*'" on a text field becomes a prefix test for "Sm". Only =
    // with quoted text does this; other operators keep the * as part of the constant.
    if (IsText(type) && cmp == TqbFilterCmp::Equal && partial_ && right.token.kind == Token::String &&
        !value.empty() && value.back() == '*') {
      value.pop_back();
      node->kind = TqbFilterNode::StartsWith;
      node->text = value;
      node->pattern = Utf32(value);
      return node;
    }
    node->kind = TqbFilterNode::CompareConst;
    node->cmp = cmp;
    node->value = StoredValue(left.field, right.token);
    return node;
  }

  static TqbFilterCmp Mirror(TqbFilterCmp c) {
    switch (c) {
      case TqbFilterCmp::Less: return TqbFilterCmp::Greater;
      case TqbFilterCmp::LessEqual: return TqbFilterCmp::GreaterEqual;
      case TqbFilterCmp::Greater: return TqbFilterCmp::Less;
      case TqbFilterCmp::GreaterEqual: return TqbFilterCmp::LessEqual;
      default: return c;
    }
  }

  static std::unique_ptr<TqbFilterNode> Negate(std::unique_ptr<TqbFilterNode> inner) {
    auto node = std::make_unique<TqbFilterNode>();
    node->kind = TqbFilterNode::Not;
    node->children.push_back(std::move(inner));
    return node;
  }

  // The constant in the field's stored form, by way of its native value.
  std::vector<uint8_t> StoredValue(int32_t field, const Token& t) {
    // Writes the token into a native buffer, has QBNativeToRecord put it into a blank record, and
    // copies out the field's bytes. The constant then has exactly the stored form and length that
    // Eval compares against.
    const dataset::FieldDef def = QBDataSetFieldDef(dict_, field);
    const std::string& s = t.text;
    auto bad = [&](const std::string& what) -> void { Fail("'" + s + "' is not " + what, t.position); };
    // The length later passed on leaves out the last byte, so copied text always keeps a zero
    // after it.
    std::vector<uint8_t> native(static_cast<size_t>(std::max(dataset::NativeDataSize(def.DataType, def.Size), 8)) + 1);
    auto number = [&]() -> double {
      char* end = nullptr;
      const double v = std::strtod(s.c_str(), &end);
      // The whole token must be used and the value must be finite, so "12x" and "1e999" both fail.
      if (s.empty() || end != s.c_str() + s.size() || !std::isfinite(v)) bad("a number");
      return v;
    };
    auto put = [&](auto v) { std::memcpy(native.data(), &v, sizeof v); };
    switch (def.DataType) {
      case FieldType::String: {
        if (t.kind != Token::String) bad("a quoted text");
        const size_t n = std::min(s.size(), native.size() - 1);
        std::memcpy(native.data(), s.data(), n);
        break;
      }
      case FieldType::Boolean: {
        std::string u;
        for (char c : s) u += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        // Booleans go in as a 16-bit -1 or 0; TRUE, FALSE, 1 and 0 are accepted in any case.
        if (u == "TRUE" || u == "1") put(int16_t{-1});
        else if (u == "FALSE" || u == "0") put(int16_t{0});
        else bad("TRUE or FALSE");
        break;
      }
      case FieldType::Smallint:
      case FieldType::Word:
      case FieldType::Integer:
      case FieldType::AutoInc: {
        const double v = number();
        const double lo = def.DataType == FieldType::Word ? 0 : def.DataType == FieldType::Smallint ? -32768 : -2147483648.0;
        const double hi = def.DataType == FieldType::Word ? 65535 : def.DataType == FieldType::Smallint ? 32767 : 4294967295.0;
        // A fractional value, or one outside the type's bounds, fails before any narrowing. Word
        // and Smallint both go out as 16 bits, so a Word value of 65535 is passed as the bit
        // pattern of -1.
        if (v != std::floor(v) || v < lo || v > hi) bad("a whole number the field can hold");
        if (def.DataType == FieldType::Integer || def.DataType == FieldType::AutoInc) {
          put(static_cast<int32_t>(static_cast<int64_t>(v)));
        } else {
          put(static_cast<int16_t>(static_cast<int32_t>(v)));
        }
        break;
      }
      case FieldType::Float:
      case FieldType::Currency: put(number()); break;
      case FieldType::Date: {
        const auto v = dataset::DateFromText(s);
        if (!v) bad("a date (YYYY-MM-DD)");
        put(*v);
        break;
      }
      case FieldType::Time: {
        const auto v = dataset::TimeFromText(s);
        if (!v) bad("a time (HH:MM:SS)");
        put(*v);
        break;
      }
      case FieldType::DateTime: {
        const auto v = dataset::DateTimeFromText(s);
        if (!v) bad("a date and time");
        put(*v);
        break;
      }
      case FieldType::Bytes: {
        // Needs exactly two hex digits for each stored byte: a 4-byte field takes 8 digits, such
        // as "0A1B2C3D".
        if (s.size() != 2 * static_cast<size_t>(def.Size)) bad("hexadecimal bytes of the field's length");
        for (size_t i = 0; i < s.size(); i += 2) {
          const std::string pair = s.substr(i, 2);
          char* end = nullptr;
          const long b = std::strtol(pair.c_str(), &end, 16);
          // strtol must use both characters, so a pair like "G1" fails.
          if (end != pair.c_str() + 2) bad("hexadecimal bytes");
          native[i / 2] = static_cast<uint8_t>(b);
        }
        break;
      }
      default: bad("comparable");
    }
    std::vector<uint8_t> record(static_cast<size_t>(dict_.RecordLength()));
    dict_.InitRecord(record.data());
    try {
      // A value the conversion refuses becomes a filter error at the constant's position.
      QBNativeToRecord(dict_, field, record.data(), native.data(), static_cast<int>(native.size()) - 1);
    } catch (const EqbDatabaseError&) {
      bad("a value the field can hold");
    }
    const uint8_t* p = record.data() + dict_.FieldOffset(field);
    return std::vector<uint8_t>(p, p + dict_.FieldLength(field));
  }

  std::string_view text_;
  size_t pos_ = 0;
  Token tok_;
  int nesting_ = 0;
  const TqbDataDictionary& dict_;
  bool ignoreCase_;
  bool partial_;
};

// c is a three-way result: negative, zero or positive as the left value sorts before, equal to or
// after the right.
bool CmpHolds(TqbFilterCmp cmp, int c) {
  switch (cmp) {
    case TqbFilterCmp::Equal: return c == 0;
    case TqbFilterCmp::NotEqual: return c != 0;
    case TqbFilterCmp::Less: return c < 0;
    case TqbFilterCmp::LessEqual: return c <= 0;
    case TqbFilterCmp::Greater: return c > 0;
    case TqbFilterCmp::GreaterEqual: return c >= 0;
  }
  return false;
}

// The field's text as UTF-32, for LIKE and prefixes.
std::u32string FieldText(const TqbDataDictionary& d, int32_t field, const uint8_t* record) {
  // Renders the field through QBRecordToNative into a zeroed buffer of four bytes per stored byte
  // plus slack, then decodes it up to the first zero byte.
  const int32_t length = d.FieldLength(field);
  std::vector<char> native(static_cast<size_t>(4 * length + 8), 0);
  QBRecordToNative(d, field, record, native.data(), static_cast<int>(native.size()) - 1);
  return Utf32(native.data());
}

// IsNull tests nullness directly. Every comparison, LIKE or prefix test on a null field is false,
// so a NOT over one of them is true.
bool Eval(const TqbDataDictionary& d, const TqbFilterNode& n, const uint8_t* record) {
  switch (n.kind) {
    case TqbFilterNode::And:
      for (const auto& c : n.children)
        if (!Eval(d, *c, record)) return false;
      return true;
    case TqbFilterNode::Or:
      for (const auto& c : n.children)
        if (Eval(d, *c, record)) return true;
      return false;
    case TqbFilterNode::Not: return !Eval(d, *n.children[0], record);
    case TqbFilterNode::IsNull: return d.IsRecordFieldNull(n.field, record);
    case TqbFilterNode::IsNotNull: return !d.IsRecordFieldNull(n.field, record);
    case TqbFilterNode::CompareConst:
      if (d.IsRecordFieldNull(n.field, record)) return false;
      return CmpHolds(n.cmp, QBCompareFieldValues(record + d.FieldOffset(n.field), n.value.data(),
                                                  d.FieldType(n.field), n.ignoreCase, d.FieldLength(n.field)));
    case TqbFilterNode::CompareField:
      if (d.IsRecordFieldNull(n.field, record) || d.IsRecordFieldNull(n.field2, record)) return false;
      return CmpHolds(n.cmp, QBCompareFieldValues(record + d.FieldOffset(n.field), record + d.FieldOffset(n.field2),
                                                  d.FieldType(n.field), n.ignoreCase, d.FieldLength(n.field)));
    case TqbFilterNode::Like:
      if (d.IsRecordFieldNull(n.field, record)) return false;
      return LikeMatch(FieldText(d, n.field, record), n.pattern, n.ignoreCase);
    // The field text must be at least as long as the pattern; an empty pattern accepts every value
    // that is not null.
    case TqbFilterNode::StartsWith: {
      if (d.IsRecordFieldNull(n.field, record)) return false;
      const std::u32string text = FieldText(d, n.field, record);
      if (text.size() < n.pattern.size()) return false;
      for (size_t i = 0; i < n.pattern.size(); ++i)
        if (n.ignoreCase ? Fold(text[i]) != Fold(n.pattern[i]) : text[i] != n.pattern[i]) return false;
      return true;
    }
  }
  return false;
}

}  // namespace

TqbFilterExpr::TqbFilterExpr(std::string_view text, const TqbDataDictionary& dictionary, uint32_t options)
    : dictionary_(dictionary), root_(Parser(text, dictionary, options).Parse()) {}

TqbFilterExpr::TqbFilterExpr(const TqbDataDictionary& dictionary, std::unique_ptr<TqbFilterNode> root)
    : dictionary_(dictionary), root_(std::move(root)) {}

TqbFilterExpr::~TqbFilterExpr() = default;

// Builds an And with one test per field from the record's values. A null value gives IS NULL, the
// last field may become a prefix test when it is text and partialLast is set, and any other field
// becomes an equality against its stored bytes. With no fields the And is empty, and Eval accepts
// every record.
std::unique_ptr<TqbFilterExpr> TqbFilterExpr::Equalities(const TqbDataDictionary& d,
                                                         const std::vector<int32_t>& fields,
                                                         const uint8_t* record, bool ignoreCase,
                                                         bool partialLast) {
  auto root = std::make_unique<TqbFilterNode>();
  root->kind = TqbFilterNode::And;
  for (size_t i = 0; i < fields.size(); ++i) {
    const int32_t f = fields[i];
    auto node = std::make_unique<TqbFilterNode>();
    node->field = f;
    const bool text = IsText(d.FieldType(f));
    if (d.IsRecordFieldNull(f, record)) {
      node->kind = TqbFilterNode::IsNull;
    } else if (partialLast && text && i + 1 == fields.size()) {
      node->kind = TqbFilterNode::StartsWith;
      node->ignoreCase = ignoreCase;
      const std::u32string wide = FieldText(d, f, record);
      std::vector<char> native(static_cast<size_t>(4 * d.FieldLength(f) + 8), 0);
      QBRecordToNative(d, f, record, native.data(), static_cast<int>(native.size()) - 1);
      // The prefix is kept both as native text and as UTF-32, as the parser does for a typed
      // prefix.
      node->text = native.data();
      node->pattern = wide;
    } else {
      node->kind = TqbFilterNode::CompareConst;
      node->cmp = TqbFilterCmp::Equal;
      node->ignoreCase = ignoreCase && text;
      const uint8_t* p = record + d.FieldOffset(f);
      node->value.assign(p, p + d.FieldLength(f));
    }
    root->children.push_back(std::move(node));
  }
  return std::unique_ptr<TqbFilterExpr>(new TqbFilterExpr(d, std::move(root)));
}

// Merges instead of nesting: when the root is already an And, the other tree's root becomes one
// more child; otherwise the current root is wrapped in an And first. The other expression gives up
// its root.
void TqbFilterExpr::AndWith(std::unique_ptr<TqbFilterExpr> other) {
  if (other == nullptr) return;
  if (root_->kind != TqbFilterNode::And) {
    auto joined = std::make_unique<TqbFilterNode>();
    joined->kind = TqbFilterNode::And;
    joined->children.push_back(std::move(root_));
    root_ = std::move(joined);
  }
  root_->children.push_back(std::move(other->root_));
}

// The record must be laid out by the dictionary given at construction.
bool TqbFilterExpr::Accepts(const uint8_t* record) const { return Eval(dictionary_, *root_, record); }
