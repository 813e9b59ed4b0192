#pragma once

#include <memory>

namespace Kestrova::SSOServices {

class ISSOClient;
class ISSOClientModule;
class ISSOClientPrivate;
class ISSOClientUI;
class ISSOLogger;
class ISSOServerManager;

/// Hands out the process-wide interface objects. The order of its operations is fixed.
/// An object may be kept for as long as the host likes.
class ISSOClientFactory
{
public:
    virtual ~ISSOClientFactory() = default;

    virtual std::shared_ptr<ISSOLogger> GetSSOLogger() = 0;
    virtual std::shared_ptr<ISSOClientModule> GetSSOClientModule() = 0;
    /// Empty unless the module is initialised.
    virtual std::shared_ptr<ISSOClient> GetSSOClient() = 0;
    /// Empty unless the module's UI is initialised.
    virtual std::shared_ptr<ISSOClientUI> GetSSOClientUI() = 0;
    virtual std::shared_ptr<ISSOClientPrivate> GetSSOClientPrivate() = 0;
    virtual std::shared_ptr<ISSOServerManager> GetSSOServerManager() = 0;
};

} // namespace Kestrova::SSOServices
