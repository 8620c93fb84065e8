#include "base/qbdbbase.h"

#include "base/qbsrbde.h"
#include "base/qbsrcvex.h"
#include "base/qbsrmgr.h"

namespace {

// Templates of QB_DATASET_ERROR_STRINGS.
enum : uint32_t {
  kTextNoCode = 0xD500,           // "Quillbase: %s [no error code]"
  kTextWithCode = 0xD501,         // "Quillbase: %s [$%x/%d]"
  kNilPointer = 0xD502,           // "<nil pointer>"
  kUnnamedInstance = 0xD503,      // "<unnamed %s instance>"
  kComponentNoCode = 0xD504,      // "Quillbase: %s: %s [no error code]"
  kComponentWithCode = 0xD535,    // "Quillbase: %s: %s [$%x/%d]"
};

// Result codes are at most 127 bytes of text; the limit is that of the
// buffer that the client layer has always read them through.
constexpr size_t kResultTextBuffer = 128;

std::string DatasetText(uint32_t id) { return QBDatasetErrorStrings().GetText(id); }

// A code's text with the engine's own words for the fault, where it left
// them: they name the file and the system's reason, which the code alone
// cannot. For a code without a text of its own the engine's words stand
// alone, so the user never reads "unknown error code" for a known fault.
std::string TextWithDetail(TqbResultCode code) {
  std::string text = ResultCodeText(code);
  const std::string detail = QBTakeEngineErrorText(code);
  if (detail.empty()) return text;
  if (text.empty() || code == qbrcUnknownEngineCode || code == qbrcUnexpectedException ||
      detail.compare(0, text.size(), text) == 0)
    return detail;
  return text + " " + detail;
}

}  // namespace

EqbDatabaseError::EqbDatabaseError(const std::string& message, int32_t errorCode)
    : EDatabaseError(message), ErrorCode(errorCode) {}

EqbDatabaseError EqbDatabaseError::CreateWithText(const std::string& text) {
  return EqbDatabaseError(QBFormat(DatasetText(kTextNoCode), {text}), 0);
}

EqbDatabaseError EqbDatabaseError::CreateWithCode(TqbResultCode code) {
  return EqbDatabaseError(QBFormat(DatasetText(kTextWithCode), {TextWithDetail(code), code, code}), code);
}

EqbDatabaseError EqbDatabaseError::CreateForComponent(const TComponent* component, const std::string& text,
                                                      int32_t code) {
  return EqbDatabaseError(QBFormat(DatasetText(kComponentNoCode), {ComponentLabel(component), text}), code);
}

EqbDatabaseError EqbDatabaseError::CreateForComponentFmt(const TComponent* component,
                                                         std::initializer_list<TqbFormatArg> args, int32_t code) {
  // The text is that of a 16-bit code; only the low 16 bits select it.
  const std::string text = QBFormat(ResultCodeText(static_cast<TqbResultCode>(code)), args);
  return EqbDatabaseError(QBFormat(DatasetText(kComponentWithCode), {ComponentLabel(component), text, code, code}),
                          code);
}

std::string ComponentLabel(const TComponent* component) {
  if (component == nullptr) return DatasetText(kNilPointer);
  if (!component->Name.empty()) return component->Name;
  return QBFormat(DatasetText(kUnnamedInstance), {component->ClassName()});
}

std::string ResultCodeText(TqbResultCode code) {
  const TqbStringResource& table = code >= 0xD500 && code <= 0xD5FF ? QBDatasetErrorStrings()
                                   : code >= 0x100 && code <= 0x1FF ? QBGeneralStrings()
                                                                    : QBBdeErrorStrings();
  char buffer[kResultTextBuffer];
  return table.GetTextInto(code, buffer, sizeof buffer);
}

TqbResultCode CheckResult(TqbResultCode code) {
  if (code != qbrcSuccess) RaiseResultError(code);
  return qbrcSuccess;
}

void RaiseResultError(TqbResultCode code) { throw EqbDatabaseError::CreateWithCode(code); }

void RaiseComponentError(const TComponent* component, uint32_t code) {
  throw EqbDatabaseError::CreateForComponent(component, DatasetText(code), static_cast<int32_t>(code));
}

void RaiseComponentErrorFmt(const TComponent* component, uint32_t code, std::initializer_list<TqbFormatArg> args) {
  throw EqbDatabaseError::CreateForComponentFmt(component, args, static_cast<int32_t>(code));
}
