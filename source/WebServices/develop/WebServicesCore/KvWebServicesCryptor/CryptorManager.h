#pragma once

#include <Kestrova/Log/ILogger.h>
#include <Kestrova/WebServices/IRsaCryptor.h>

#include <memory>
#include <string>

namespace Kestrova::WebServices {

/// The process-wide choice between the host's cryptor and the default one. Any thread may use it.
class CryptorManager
{
public:
    /// The host's cryptor; empty if it has installed none.
    static std::shared_ptr<IRsaCryptor> GetRsaCryptor();
    /// An empty pointer goes back to the default cryptor.
    static void SetRsaCryptor(std::shared_ptr<IRsaCryptor> cryptor);
    /// The host's cryptor, or else the default one. Never empty.
    static std::shared_ptr<IRsaCryptor> GetValidRsaCryptor();

    static void SetLogger(std::shared_ptr<Log::ILogger> logger);

    /// Empty: the default cryptor is linked with OpenSSL, and loads no module.
    static std::wstring GetOpenSslModuleFile();
};

} // namespace Kestrova::WebServices
