/*
 * Holds the global options and grid font, and loads or saves them through one fixed table of named
 * settings. Each entry ties a value name to a global variable through Get and Set closures, so
 * LoadSettings and SaveSettings only walk the table. The variant that Get returns also carries the
 * type the store reads or writes. InitGlobalSettings resets the variables the table refers to.
 */
#include "RowlGlobal.h"

#include "RegSpecial.h"

#include <functional>

QString ParamSeparator = QStringLiteral("\r\n");
QString RegistryKeyPath = QStringLiteral("\\Software\\Tallowin\\Rowlens");
TRowlOptions Options;
TGridFont GridFont;

namespace {

// One stored option: its value name, and how to read and replace the
// variable as a variant of the stored type.
struct TSetting {
  const char* Name;
  std::function<QVariant()> Get;
  std::function<void(const QVariant&)> Set;
};

template <typename T>
TSetting Bind(const char* name, T& variable) {
  // Captures the global by reference; Get yields its current value, and that variant's type
  // chooses the stored type.
  return {name, [&variable] { return QVariant::fromValue(variable); },
          [&variable](const QVariant& value) { variable = value.value<T>(); }};
}

// The table in the order the values are read and written.
const std::vector<TSetting>& Settings() {
  // Built once, on first use. The lambdas hold references to the globals, so later resets through
  // InitGlobalSettings are seen.
  static const std::vector<TSetting> settings = {
      Bind("Width", Options.Width),
      Bind("Height", Options.Height),
      Bind("ConfirmDeletion", Options.ConfirmDeletion),
      Bind("PersistantEdit", Options.PersistantEdit),
      Bind("ShowNavBar", Options.ShowNavBar),
      Bind("ShowToolBar", Options.ShowToolBar),
      Bind("ChangesOnExit", Options.ChangesOnExit),
      Bind("GridFontCharSet", GridFont.CharSet),
      {"GridFontColor", [] { return QVariant::fromValue(static_cast<qint32>(GridFont.Color)); },
       [](const QVariant& v) { GridFont.Color = static_cast<quint32>(v.value<qint32>()); }},
      Bind("GridFontName", GridFont.Name),
      Bind("GridFontPitch", GridFont.Pitch),
      Bind("GridFontSize", GridFont.Size),
      Bind("GridFontStyleBold", GridFont.Bold),
      Bind("GridFontStyleItalic", GridFont.Italic),
      Bind("GridFontStyleUnderLine", GridFont.UnderLine),
      Bind("GridFontStyleStrikeOut", GridFont.StrikeOut),
      Bind("EyeCandy", Options.EyeCandy),
  };
  return settings;
}

}  // namespace

void InitGlobalSettings() {
  RegistryKeyPath = QStringLiteral("\\Software\\") + QStringLiteral("Tallowin") + QStringLiteral("\\Rowlens");
  Options = TRowlOptions();
  GridFont = TGridFont();
}

void LoadSettings() {
  const TRegRoot root = CurrentUserRoot();
  for (const TSetting& setting : Settings())
    setting.Set(ReadRegistryValue(root, RegistryKeyPath, QString::fromLatin1(setting.Name), setting.Get()));
}

void SaveSettings() {
  const TRegRoot root = CurrentUserRoot();
  // Each value is written with its own call.
  for (const TSetting& setting : Settings())
    WriteRegistryValue(root, RegistryKeyPath, QString::fromLatin1(setting.Name), setting.Get());
}
