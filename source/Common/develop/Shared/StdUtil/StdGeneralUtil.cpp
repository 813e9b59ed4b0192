#include "StdUtil/StdGeneralUtil.h"

#include "KvPlatform/Folders.h"
#include "KvPlatform/Process.h"
#include "StdUtil/StdStringUtil.h"

#include <boost/filesystem/operations.hpp>

#include <cstdlib>

namespace fs = boost::filesystem;

namespace Kestrova::StdUtil {
namespace {

// Paths reach Boost as UTF-8: given wide text, it would convert by the host's locale.
fs::path ToPath(const std::wstring& path)
{
    return StdStringUtil::WcharToString(path);
}

std::wstring ToWide(const fs::path& path)
{
    return StdStringUtil::Utf8ToWString(path.string());
}

std::wstring ParentOf(const std::wstring& path)
{
    return ToWide(ToPath(path).parent_path());
}

Platform::Bundle GetHostBundle()
{
    return Platform::GetBundleOfExecutable(Platform::GetOwnExecutable());
}

struct PathVariable
{
    const wchar_t* name;
    std::wstring (*resolve)();
};

constexpr PathVariable kPathVariables[] = {
    {L"ProgramFiles", StdGeneralUtil::GetProgramFilesPath},
    {L"ExePath", StdGeneralUtil::GetAppExeDirPath},
    {L"AppPath", StdGeneralUtil::GetBundleFile},
    {L"AppData", StdGeneralUtil::GetAppDataPath},
    {L"LocalAppData", StdGeneralUtil::GetAppDataPath},
    {L"LibraryAppSupport", StdGeneralUtil::GetLibraryAppSupportPath},
    {L"Bundle", StdGeneralUtil::GetBundleFile},
    {L"BundleDir", StdGeneralUtil::GetBundleDir},
    {L"BundleContents", StdGeneralUtil::GetBundleContentsDirPath},
    {L"BundleResources", StdGeneralUtil::GetBundleResourcesDirPath},
    {L"BundleFrameworks", StdGeneralUtil::GetBundleFrameworksDirPath},
    {L"BundlePlugins", StdGeneralUtil::GetBundlePluginsDirPath},
    {L"BundleHelpers", StdGeneralUtil::GetBundleHelpersDirPath},
};

} // namespace

std::wstring StdGeneralUtil::GetAppDataPath()
{
    return ToWide(Platform::GetUserDataFolder());
}

std::wstring StdGeneralUtil::GetProgramFilesPath()
{
    return ToWide(Platform::GetApplicationsFolder());
}

std::wstring StdGeneralUtil::GetLibraryAppSupportPath()
{
    return ToWide(Platform::GetMachineDataFolder());
}

std::wstring StdGeneralUtil::GetModuleFilePath(const std::wstring& module)
{
    return ToWide(Platform::GetLoadedLibraryFile(StdStringUtil::WcharToString(module)));
}

std::wstring StdGeneralUtil::GetModuleDirPath(const std::wstring& module)
{
    return ParentOf(GetModuleFilePath(module));
}

std::wstring StdGeneralUtil::GetFrameworkFilePath(const std::wstring& module)
{
    return GetModuleDirPath(module);
}

std::wstring StdGeneralUtil::GetFrameworkDirPath(const std::wstring& module)
{
    return ParentOf(GetFrameworkFilePath(module));
}

std::wstring StdGeneralUtil::GetFrameworkResourcePath(const std::wstring& module)
{
    return JoinPath(GetModuleDirPath(module), L"Resources");
}

std::wstring StdGeneralUtil::GetBundleFile()
{
    return ToWide(GetHostBundle().root);
}

std::wstring StdGeneralUtil::GetBundleDir()
{
    return ParentOf(GetBundleFile());
}

std::wstring StdGeneralUtil::GetBundleContentsDirPath()
{
    return ToWide(GetHostBundle().contents);
}

std::wstring StdGeneralUtil::GetBundleFrameworksDirPath()
{
    return ToWide(GetHostBundle().frameworks);
}

std::wstring StdGeneralUtil::GetBundlePluginsDirPath()
{
    return ToWide(GetHostBundle().plugIns);
}

std::wstring StdGeneralUtil::GetBundleResourcesDirPath()
{
    return ToWide(GetHostBundle().resources);
}

std::wstring StdGeneralUtil::GetBundleHelpersDirPath()
{
    return JoinPath(GetBundleContentsDirPath(), L"Helpers");
}

std::wstring StdGeneralUtil::GetBundleResourcesDirPathInBundleFile(const std::wstring& bundle)
{
    return ToWide(Platform::GetBundleAt(ToPath(bundle).string()).resources);
}

std::wstring StdGeneralUtil::GetAppExeFileName()
{
    return ToWide(GetFileName(Platform::GetOwnExecutable()));
}

std::wstring StdGeneralUtil::GetAppExeFileBaseName()
{
    const std::wstring name = GetAppExeFileName();
    return name.substr(0, name.rfind(L'.'));
}

std::wstring StdGeneralUtil::GetAppExeDirPath()
{
    return ParentOf(ToWide(Platform::GetOwnExecutable()));
}

std::string StdGeneralUtil::GetCurrentBuildConfiguration()
{
    return "x64-Release";
}

std::wstring StdGeneralUtil::GetEnvironmentVariable(const std::wstring& name)
{
    const char* const value = std::getenv(StdStringUtil::WcharToString(name).c_str());
    return StdStringUtil::CharToWString(value ? value : "");
}

std::wstring StdGeneralUtil::JoinPath(const std::wstring& folder, const std::wstring& name)
{
    if (folder.empty())
        return {};
    const bool hasSeparator = folder.back() == L'/' || (!name.empty() && name.front() == L'/');
    return folder + (hasSeparator ? L"" : L"/") + name;
}

bool StdGeneralUtil::Exists(const std::wstring& path)
{
    boost::system::error_code ignored;
    return fs::exists(ToPath(path), ignored);
}

std::wstring StdGeneralUtil::CleanPath(const std::wstring& path)
{
    if (!Exists(path))
        return path;
    try {
        return ToWide(fs::canonical(ToPath(path)));
    } catch (const fs::filesystem_error&) {
        return path;
    }
}

std::wstring StdGeneralUtil::GetPathFromPathVariable(const std::wstring& name)
{
    for (const PathVariable& variable : kPathVariables) {
        if (StdStringUtil::EqualsIgnoringCase(name, variable.name))
            return variable.resolve();
    }
    return {};
}

int StdGeneralUtil::ExpandVariables(std::wstring& text, const VariableResolver& resolve)
{
    int count = 0;
    for (size_t open = text.find(L'%'); open != text.npos;) {
        const size_t close = text.find_first_of(L"%\n\r\u2028\u2029", open + 1);
        if (close == text.npos)
            break;

        size_t rest = close + 1;
        if (text[close] == L'%') { // A reference does not span lines.
            ++count;
            std::wstring value;
            if (resolve(text.substr(open + 1, close - open - 1), value)) {
                text.replace(open, rest - open, value);
                rest = open + value.size();
            }
        }
        open = text.find(L'%', rest);
    }
    return count;
}

void StdGeneralUtil::ExpandPathVariables(std::vector<std::wstring>& paths)
{
    for (std::wstring& path : paths) {
        ExpandVariables(path, [](const std::wstring& name, std::wstring& value) {
            value = GetPathFromPathVariable(name);
            return !value.empty();
        });
        path = CleanPath(path);
    }
}

bool StdGeneralUtil::SearchFile(const std::wstring& fileName, const std::vector<std::wstring>& folders,
                                std::wstring& path)
{
    path.clear();
    for (const std::wstring& folder : folders) {
        std::wstring candidate = JoinPath(folder, fileName);
        if (Exists(candidate)) {
            path = std::move(candidate);
            return true;
        }
    }
    return false;
}

} // namespace Kestrova::StdUtil
