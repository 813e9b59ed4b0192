#pragma once

#include <string>

/// Places on this machine. Paths are UTF-8, and empty when there is no such place.
namespace Kestrova::Platform {

std::string GetUserDataFolder();
std::string GetMachineDataFolder();
std::string GetApplicationsFolder();

/// The real file of the loaded library `module`, which is the file X, libX.so or libX.so.N.
std::string GetLoadedLibraryFile(const std::string& module);

/// The folders of an application: X.app with its Contents, or a plain folder.
struct Bundle
{
    std::string root;
    std::string contents;
    std::string resources;
    std::string frameworks;
    std::string plugIns;
};

/// All empty unless `root` is a folder.
Bundle GetBundleAt(const std::string& root);

/// The X.app whose Contents hold `executable`, or else the executable's folder.
Bundle GetBundleOfExecutable(const std::string& executable);

} // namespace Kestrova::Platform
