#include "KvLog/LoggerWrapper.h"

namespace Kestrova::Log {

LoggerWrapper::LoggerWrapper(std::shared_ptr<Logger> logger)
    : mpLogger(logger ? std::move(logger) : std::make_shared<Logger>())
{}

std::shared_ptr<ILogger> LoggerWrapper::Create(const wchar_t* name)
{
    return std::make_shared<LoggerWrapper>(std::make_shared<Logger>(name));
}

} // namespace Kestrova::Log
