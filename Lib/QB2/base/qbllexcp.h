#pragma once
// The engine's exceptions and the formatting of their messages.
//
// Engine and storage code raise a member of the EqbException family whose
// message is a table text formatted with arguments and whose ErrorCode is the
// id of that text; the engine's operations turn it into a result code
// (qbsrcvex.h).
#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

class TqbStringResource;

// One argument of QBFormat: an integer, a floating-point number or a text.
struct TqbFormatArg : std::variant<int64_t, double, std::string> {
  using Base = std::variant<int64_t, double, std::string>;
  template <std::integral T>
  TqbFormatArg(T value) : Base(std::in_place_type<int64_t>, static_cast<int64_t>(value)) {}
  template <std::floating_point T>
  TqbFormatArg(T value) : Base(std::in_place_type<double>, static_cast<double>(value)) {}
  TqbFormatArg(char c) : Base(std::in_place_type<std::string>, 1, c) {}
  TqbFormatArg(const char* text) : Base(std::in_place_type<std::string>, text ? text : "") {}
  TqbFormatArg(std::string_view text) : Base(std::in_place_type<std::string>, text) {}
  TqbFormatArg(std::string text) : Base(std::in_place_type<std::string>, std::move(text)) {}
};

// printf-like formatting of message texts:
//   %s text, %d decimal, %u unsigned decimal, %x hexadecimal in upper-case
//   digits without leading zeros, %f %e %g floating point (always with '.'),
//   %% a percent sign; flags '-' and '0', a width and a .precision may come
//   between '%' and the letter ("%5.4f", "%-10s", "%08x").
// A placeholder without an argument left for it stays in the text as
// written; an argument of another kind than the letter asks for is converted
// (a text for %d prints as it is, a number for %s prints in decimal); an
// unknown letter is copied as it stands.
std::string QBFormat(std::string_view format, std::initializer_list<TqbFormatArg> args);

class EqbStringResourceError : public std::runtime_error {
 public:
  explicit EqbStringResourceError(const std::string& message) : std::runtime_error(message) {}
};

class EqbException : public std::runtime_error {
 public:
  EqbException(const std::string& message, int32_t errorCode);
  // The table's text of `code` formatted with args (CreateFromTable).
  EqbException(const TqbStringResource& table, int32_t code, std::initializer_list<TqbFormatArg> args);
  // The table's text of `code` as it stands (CreateFromTableNoArgs).
  EqbException(const TqbStringResource& table, int32_t code);

  static EqbException CreateFromTable(const TqbStringResource& table, int32_t code,
                                      std::initializer_list<TqbFormatArg> args);
  static EqbException CreateFromTableNoArgs(const TqbStringResource& table, int32_t code);

  // The id whose table text became the message.
  int32_t ErrorCode;
};

class EqbCommsException : public EqbException {
 public:
  using EqbException::EqbException;
};

class EqbWinsockException : public EqbCommsException {
 public:
  using EqbCommsException::EqbCommsException;
};

class EqbServerException : public EqbException {
 public:
  using EqbException::EqbException;
};

class EqbClientException : public EqbException {
 public:
  using EqbException::EqbException;
};

// Raises E (any member of the EqbException family) with the table's text of
// `code` formatted with args.
template <class E = EqbServerException>
[[noreturn]] void RaiseEngineError(const TqbStringResource& table, int32_t code,
                                   std::initializer_list<TqbFormatArg> args) {
  static_assert(std::derived_from<E, EqbException>, "engine errors belong to the EqbException family");
  throw E(table, code, args);
}

template <class E = EqbServerException>
[[noreturn]] void RaiseEngineErrorNoArgs(const TqbStringResource& table, int32_t code) {
  static_assert(std::derived_from<E, EqbException>, "engine errors belong to the EqbException family");
  throw E(table, code);
}

// Errors of the engine's state components. The message is
// "Quillbase: <text of code> [$<code hex>/<code decimal>]".
class EqbServerComponentError : public std::runtime_error {
 public:
  explicit EqbServerComponentError(int32_t code);
  // The text of `code` is formatted with args first.
  EqbServerComponentError(int32_t code, std::initializer_list<TqbFormatArg> args);

  // An id of QB_SERVER_CMP_STRINGS.
  int32_t ErrorCode;
};
