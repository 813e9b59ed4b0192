#include "KvPlatform/Folders.h"

#include "KvPlatform/ProcFileSystem.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/filesystem/operations.hpp>
#include <glib.h>
#include <link.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string_view>

namespace fs = boost::filesystem;

namespace Kestrova::Platform {
namespace {

struct LibrarySearch
{
    std::string_view module;
    std::string_view sharedObject; // "libX.so"
    const char* foundName = nullptr;
    uintptr_t foundAddress = 0;
};

bool Matches(const LibrarySearch& search, std::string_view path)
{
    std::string_view name = path.substr(path.rfind('/') + 1);
    if (name == search.module)
        return true;
    if (!boost::starts_with(name, search.sharedObject))
        return false;
    name.remove_prefix(search.sharedObject.size());
    return name.empty() || (name.front() == '.' && name.find_first_not_of(".0123456789") == name.npos);
}

int VisitLibrary(dl_phdr_info* library, size_t, void* data)
{
    auto& search = *static_cast<LibrarySearch*>(data);
    if (!Matches(search, library->dlpi_name))
        return 0;
    search.foundName = library->dlpi_name;
    search.foundAddress = reinterpret_cast<uintptr_t>(library->dlpi_phdr);
    return 1;
}

std::string GetFileMappedAt(uintptr_t address)
{
    std::istringstream maps(ReadProcFile("/proc/self/maps"));
    for (std::string line; std::getline(maps, line);) {
        uintptr_t begin = 0;
        uintptr_t end = 0;
        const size_t path = line.find('/');
        if (std::sscanf(line.c_str(), "%" SCNxPTR "-%" SCNxPTR, &begin, &end) == 2 && begin <= address &&
            address < end && path != line.npos)
            return WithoutDeletedMark(line.substr(path));
    }
    return {};
}

bool IsFolder(const fs::path& path)
{
    boost::system::error_code ignored;
    return fs::is_directory(path, ignored);
}

} // namespace

std::string GetUserDataFolder()
{
    const char* configured = std::getenv("XDG_DATA_HOME");
    if (configured && configured[0] == '/') // The XDG rules call a relative path invalid.
        return configured;
    const char* home = std::getenv("HOME");
    return (fs::path(home && *home ? home : g_get_home_dir()) / ".local/share").string();
}

std::string GetMachineDataFolder()
{
    return "/usr/local/share";
}

std::string GetApplicationsFolder()
{
    return "/opt";
}

std::string GetLoadedLibraryFile(const std::string& module)
{
    const std::string sharedObject = "lib" + module + ".so";
    LibrarySearch search{module, sharedObject};
    if (module.empty() || dl_iterate_phdr(VisitLibrary, &search) == 0)
        return {};

    // The loader keeps the name it was given, which may be a link or relative to an earlier working folder.
    const std::string mapped = GetFileMappedAt(search.foundAddress);
    return mapped.empty() ? search.foundName : mapped;
}

Bundle GetBundleAt(const std::string& root)
{
    if (!IsFolder(root))
        return {};
    const bool isPlain = !IsFolder(fs::path(root) / "Contents");
    const fs::path contents = isPlain ? fs::path(root) : fs::path(root) / "Contents";
    const fs::path resources =
        isPlain && !IsFolder(contents / "Resources") ? contents : contents / "Resources";
    return {root, contents.string(), resources.string(), (contents / "Frameworks").string(),
            (contents / "PlugIns").string()};
}

Bundle GetBundleOfExecutable(const std::string& executable)
{
    const size_t contents = executable.rfind(".app/Contents/");
    if (contents != executable.npos)
        return GetBundleAt(executable.substr(0, executable.find('/', contents)));
    return GetBundleAt(fs::path(executable).parent_path().string());
}

} // namespace Kestrova::Platform
