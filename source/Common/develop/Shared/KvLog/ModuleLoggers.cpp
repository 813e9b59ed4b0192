#include "KvLog/ModuleLoggers.h"

#include "KvLog/LoggerWrapper.h"

namespace Kestrova::Log {

const Logger& _logger = *new Logger(kModuleName);
const std::shared_ptr<ILogger>& _ilogger = *new auto(LoggerWrapper::Create(kModuleName));

} // namespace Kestrova::Log
