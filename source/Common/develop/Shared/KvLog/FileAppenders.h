#pragma once

#include <log4cplus/appender.h>
#include <log4cplus/helpers/property.h>

#include <string>

/// The library's own file appenders: log4cplus's classes, made so that no program that the host executes
/// inherits a descriptor of a file that they open. The host's appenders of the same names are left as
/// log4cplus makes them.
class FileAppenders
{
public:
    /// Whether `className` is the name of one of log4cplus's file appenders.
    static bool Has(const std::string& className);
    /// An appender of that class, configured as log4cplus configures it; empty if `Has` is false. Throws
    /// what log4cplus throws.
    static log4cplus::SharedAppenderPtr Make(const std::string& className,
                                             const log4cplus::helpers::Properties& properties);
};
