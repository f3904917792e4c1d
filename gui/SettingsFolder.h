#pragma once
#include <string>

// Where the user's settings live: the folder "nodvane" in the XDG
// configuration home ($XDG_CONFIG_HOME, or ~/.config when the variable is
// unset, empty or not an absolute path), and which configuration file the
// program reads at start. Reads the environment and the file system when
// called; used on the program's one thread.
class SettingsFolder {
 public:
  // The configuration the program starts with and the folder its Open and
  // Save dialogs start in.
  struct Choice {
    std::string file;    // the file read at start, named so in the messages
    std::string folder;  // absolute; the settings folder when no file exists
  };

  // The settings folder, without a trailing '/'; empty when neither
  // XDG_CONFIG_HOME nor HOME gives an absolute path.
  static std::string path();

  // The absolute folder holding `file` (a relative name is taken in the
  // working directory).
  static std::string folderOf(const std::string& file);

  // Makes the settings folder, and the configuration home above it when
  // missing, each with mode 0700. false, with `why` set, when it could not.
  static bool make(std::string& why);

  // The file named `given` (nodvane --config, "default.nodvaneconfig" by
  // default) when it exists in the working directory or was given by the
  // user; otherwise, for the default name, the settings folder's file of that
  // name when it exists. Anything that is there (even a file that cannot be
  // read) wins over the settings folder, so its failure is told. When neither
  // exists the file stays `given` (a first run) and the folder is the
  // settings folder.
  static Choice chooseConfig(const std::string& given);
};
