#pragma once

#include <string>

namespace Kestrova::Platform {

/// Writes a line of UTF-8 to the standard output, leaving the stream's orientation as the host has it.
void WriteLineToStandardOutput(std::string line);

} // namespace Kestrova::Platform
