#pragma once

#include <functional>
#include <string>
#include <vector>

namespace Kestrova::StdUtil {

/// Paths on this machine. The empty text means that there is no such place.
class StdGeneralUtil
{
public:
    static std::wstring GetAppDataPath();
    static std::wstring GetProgramFilesPath();
    static std::wstring GetLibraryAppSupportPath();

    /// Of a loaded library. Its framework is the folder that holds it, with "Resources" inside.
    static std::wstring GetModuleFilePath(const std::wstring& module);
    static std::wstring GetModuleDirPath(const std::wstring& module);
    static std::wstring GetFrameworkFilePath(const std::wstring& module);
    static std::wstring GetFrameworkDirPath(const std::wstring& module);
    static std::wstring GetFrameworkResourcePath(const std::wstring& module);

    /// Of the host's bundle: the X.app that it lies in, or else its executable's folder.
    static std::wstring GetBundleFile();
    static std::wstring GetBundleDir();
    static std::wstring GetBundleContentsDirPath();
    static std::wstring GetBundleFrameworksDirPath();
    static std::wstring GetBundlePluginsDirPath();
    static std::wstring GetBundleResourcesDirPath();
    static std::wstring GetBundleHelpersDirPath();
    static std::wstring GetBundleResourcesDirPathInBundleFile(const std::wstring& bundle);

    static std::wstring GetAppExeFileName();
    static std::wstring GetAppExeFileBaseName();
    static std::wstring GetAppExeDirPath();

    static std::string GetCurrentBuildConfiguration();

    /// Empty if it is not set.
    static std::wstring GetEnvironmentVariable(const std::wstring& name);

    /// What follows the last slash.
    template <class Text>
    static Text GetFileName(const Text& path)
    {
        return path.substr(path.rfind('/') + 1);
    }

    /// Nothing lies in a folder that is not there, so an empty folder gives the empty text.
    static std::wstring JoinPath(const std::wstring& folder, const std::wstring& name);
    static bool Exists(const std::wstring& path);

    /// The canonical form, or the path unchanged if it has none.
    static std::wstring CleanPath(const std::wstring& path);

    static std::wstring GetPathFromPathVariable(const std::wstring& name);

    /// Replaces each "%name%" that `resolve` knows, and gives the number of references, known or not.
    using VariableResolver = std::function<bool(std::wstring name, std::wstring& value)>;
    static int ExpandVariables(std::wstring& text, const VariableResolver& resolve);
    static void ExpandPathVariables(std::vector<std::wstring>& paths);

    /// Finds the first folder with an entry of that name. Empty folders are passed over.
    static bool SearchFile(const std::wstring& fileName, const std::vector<std::wstring>& folders,
                           std::wstring& path);
};

} // namespace Kestrova::StdUtil
