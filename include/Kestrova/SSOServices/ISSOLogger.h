#pragma once

#include <Kestrova/Log/ILogger.h>

#include <memory>
#include <string>

namespace Kestrova::SSOServices {

/// Lets the host write into the library's log. The order of its operations is fixed.
class ISSOLogger
{
public:
    virtual ~ISSOLogger() = default;

    /// The same object for the same name, usable for the life of the process. Sets up logging if need be.
    virtual std::shared_ptr<Log::ILogger> GetLogger(std::wstring name) = 0;
};

} // namespace Kestrova::SSOServices
