#pragma once

#include "KvPlatform/ScopeExit.h"

#include <boost/algorithm/string/predicate.hpp>
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <string_view>

/// Helpers for this folder's readers of /proc.
namespace Kestrova::Platform {

/// Empty when the file can't be read. Not an ifstream, which can't open a file close-on-exec.
inline std::string ReadProcFile(const std::string& path)
{
    const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return {};
    const ScopeExit closeFile([file] { close(file); });

    std::string text;
    char buffer[4096];
    for (ssize_t size = 0; (size = read(file, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(size));
    return text;
}

/// The kernel marks the path of a file that an upgrade has replaced since it was loaded.
inline std::string WithoutDeletedMark(std::string path)
{
    constexpr std::string_view kMark = " (deleted)";
    if (boost::ends_with(path, kMark))
        path.resize(path.size() - kMark.size());
    return path;
}

} // namespace Kestrova::Platform
