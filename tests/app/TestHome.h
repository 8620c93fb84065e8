#pragma once
// Fresh settings and runtime folders for one test, so that no test reads or
// writes the user's own settings or meets another test's socket.
#include "RegSpecial.h"
#include "RowlGlobal.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

class TestHome {
 public:
  TestHome() {
    QDir().mkpath(Config());
    QDir().mkpath(Runtime());
    QFile::setPermissions(Runtime(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(Config()));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(Runtime()));
    InitGlobalSettings();
  }
  QString Path() const { return dir_.path(); }
  QString Config() const { return dir_.path() + QStringLiteral("/config"); }
  QString Runtime() const { return dir_.path() + QStringLiteral("/run"); }
  QString StoreFile() const { return CurrentUserRoot().FileName; }

 private:
  QTemporaryDir dir_;
};
