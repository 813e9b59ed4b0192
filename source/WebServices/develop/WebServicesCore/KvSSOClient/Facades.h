#pragma once

#include <Kestrova/SSOClient.h>

#include <memory>

class SSOClientImp;

/// The objects behind the host's interfaces. Each class is private to its source file, and this is all that
/// the rest of the library knows of them. They convert arguments and results, and let no exception out.
namespace Kestrova::SSO {

std::shared_ptr<SSOServices::ISSOClient> MakeSSOClient(std::shared_ptr<SSOClientImp> client);
std::shared_ptr<SSOServices::ISSOClientPrivate> MakeSSOClientPrivate();
std::shared_ptr<SSOServices::ISSOServerManager> MakeSSOServerManager();

/// The counted initialisation of the UI object.
class SSOClientUIImp
{
public:
    static bool Initialize(bool enableOAuth2) { return DoInitialize(enableOAuth2, nullptr); }
    static bool Initialize(const char* tokenSpecJson) { return DoInitialize(true, tokenSpecJson); }
    static bool Uninitialize();
    static bool IsInitialized();
    static std::shared_ptr<SSOServices::ISSOClientUI> GetInstance();

private:
    static bool DoInitialize(bool enableOAuth2, const char* tokenSpecJson);
};

} // namespace Kestrova::SSO
