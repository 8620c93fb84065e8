#pragma once
// qbtool's private temporary folder (the engine's configuration folder for
// one command): "qbtool-<pid>-XXXXXX" in the system's temporary folder.
//
// It goes on every exit qbtool can see: the destructor (a normal or an
// error exit, an exception included), exit() and a SIGINT, SIGTERM, SIGHUP
// or SIGQUIT, after which the signal ends the process as it would have.
// A process killed outright leaves it; the next qbtool of the same user
// then removes every such folder whose process no longer exists.
//
// One at a time per process (qbtool runs one command).
#include <string>

class TQbtoolScratchFolder {
 public:
  // Removes stale folders, then makes a new one. Raises when it cannot.
  TQbtoolScratchFolder();
  ~TQbtoolScratchFolder();
  TQbtoolScratchFolder(const TQbtoolScratchFolder&) = delete;
  TQbtoolScratchFolder& operator=(const TQbtoolScratchFolder&) = delete;

  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// Removes the folders of the pattern above that belong to this user and
// whose process no longer exists, in `base`; answers how many.
int QbtoolRemoveStaleScratchFolders(const std::string& base);
