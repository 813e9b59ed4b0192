// The library's front door: the exported function, the factory, the module and the logger interface.

#include "Common/HostBuffers.h"
#include "KvSSOClient/Facades.h"
#include "KvSSOClient/Guarded.h"
#include "KvSSOClient/SSOClientImp.h"

using namespace Kestrova::SSOServices;
using namespace Kestrova::WebServices;

namespace Kestrova::SSO {
namespace {

/// The process-wide object of an interface, made on first request.
template <class Interface>
class Singleton
{
public:
    // Takes the maker as a parameter, so one template serves both classes built by make_shared and
    // objects that come from a factory function. An interface has one object at a time, not one
    // for good: after Uninitialize the next call makes another.
    template <class Make>
    static std::shared_ptr<Interface> GetInstance(Make make)
    {
        return Guarded([&] {
            // Held while make runs, so two threads that ask first at the same moment get the same
            // object. The mutex is not recursive, so make must not ask for the same interface
            // again. If make throws, the pointer stays empty and a later call tries again.
            const std::lock_guard lock(Get().mMutex);
            if (!Get().mpInstance)
                Get().mpInstance = make();
            return Get().mpInstance;
        });
    }

    /// The object lives on while the host holds it.
    static void Uninitialize()
    {
        const std::lock_guard lock(Get().mMutex);
        // Drops this reference only. A host that kept its pointer goes on using the old object,
        // and may hold it beside the new one that a later GetInstance makes.
        Get().mpInstance.reset();
    }

private:
    static Singleton& Get()
    {
        // Allocated once and never deleted, so no destructor runs at process exit. A call that
        // comes late, during the destruction of other statics, still finds a live mutex and
        // pointer.
        static auto& singleton = *new Singleton;
        return singleton;
    }

    std::mutex mMutex; // Guards the pointer. A leaf.
    std::shared_ptr<Interface> mpInstance;
};

class SSOLogger final : public ISSOLogger
{
public:
    std::shared_ptr<Log::ILogger> GetLogger(std::wstring name) override
    {
        return Guarded([&] { return SSOClientImp::GetLogger(name); });
    }
};

class SSOClientModule final : public ISSOClientModule
{
public:
    // The unnamed second argument is ignored. The false passed on is deferInstanceInit, so the
    // host cannot ask for a deferred start from here.
    bool Initialize(bool enableOAuth2, bool) override
    {
        return Guarded([&] { return SSOClientImp::Initialize(enableOAuth2, false); });
    }

    bool Initialize(const char* tokenSpecJson) override
    {
        return Guarded([&] { return SSOClientImp::Initialize(tokenSpecJson, false); });
    }

    bool IsInitialized() override { return Guarded(SSOClientImp::IsInitialized); }

    bool Uninitialize() override
    {
        // The client must go first, because the second step looks at whether one is still
        // initialised before it drops the interfaces. The value returned is that of the second
        // step.
        Guarded(SSOClientImp::Uninitialize);
        return Guarded(UninitializeInterfaces);
    }

    bool InitializeUI(bool enableOAuth2, bool) override
    {
        return Guarded([&] { return SSOClientUIImp::Initialize(enableOAuth2); });
    }

    bool InitializeUI(const char* tokenSpecJson) override
    {
        return Guarded([&] { return SSOClientUIImp::Initialize(tokenSpecJson); });
    }

    bool IsUIInitialized() override { return Guarded(SSOClientUIImp::IsInitialized); }

    bool UninitializeUI() override
    {
        Guarded(SSOClientUIImp::Uninitialize);
        return Guarded(UninitializeInterfaces);
    }

    int GetOpenSslModule(wchar_t* buffer, int size) override
    {
        return Guarded([&] { return CopyToBuffer(SSOClientImp::GetOpenSslModule(), buffer, size); });
    }

    void SetOpenSslModule(const wchar_t* path) override
    {
        // The pointer goes on as it is, null included, while the text setters below convert theirs
        // with TextOf first.
        Guarded([&] { SSOClientImp::SetOpenSslModule(path); });
    }

    std::shared_ptr<IRsaCryptor> GetRsaCryptor() override { return Guarded(SSOClientImp::GetRsaCryptor); }

    void SetRsaCryptor(std::shared_ptr<IRsaCryptor> cryptor) override
    {
        Guarded([&] { SSOClientImp::SetRsaCryptor(std::move(cryptor)); });
    }

    int GetSupportFileSearchPaths(wchar_t* buffer, int size) override
    {
        return Guarded([&] { return CopyToBuffer(SSOClientImp::GetSupportFileSearchPaths(), buffer, size); });
    }

    void SetSupportFileSearchPaths(const wchar_t* paths) override
    {
        Guarded([&] { SSOClientImp::SetSupportFileSearchPaths(TextOf(paths)); });
    }

    int GetProductName(wchar_t* buffer, int size) override
    {
        return Guarded([&] { return CopyToBuffer(SSOClientImp::GetProductName(), buffer, size); });
    }

    void SetProductName(const wchar_t* name) override
    {
        Guarded([&] { SSOClientImp::SetProductName(TextOf(name)); });
    }

    bool VornaWorkaround(char*, int&, const wchar_t*, int (*)(const wchar_t*, char*, int)) override
    {
        return false;
    }
    void EnableMacAppStoreCompatibility(bool) override {}
    bool IsMacAppStoreCompatibilityEnabled() override { return false; }

private:
    // The server manager stays: its settings outlast an initialisation.
    static bool UninitializeInterfaces()
    {
        // Initialisations are counted. After two calls of Initialize, the first Uninitialize
        // leaves the client current and nothing is dropped here; the second one lets these objects
        // go.
        if (!SSOClientImp::IsInitialized()) {
            Singleton<ISSOLogger>::Uninitialize();
            Singleton<ISSOClientPrivate>::Uninitialize();
            // This may release the module whose method is running. The function is static and
            // touches no member afterwards, which must stay so.
            Singleton<ISSOClientModule>::Uninitialize();
            Singleton<ISSOClientFactory>::Uninitialize();
        }
        return true;
    }
};

class SSOClientFactory final : public ISSOClientFactory
{
public:
    std::shared_ptr<ISSOLogger> GetSSOLogger() override
    {
        return Singleton<ISSOLogger>::GetInstance(std::make_shared<SSOLogger>);
    }

    std::shared_ptr<ISSOClientModule> GetSSOClientModule() override
    {
        return Singleton<ISSOClientModule>::GetInstance(std::make_shared<SSOClientModule>);
    }

    // The client and its UI do not go through Singleton: SSOClientImp decides what is current. So
    // this can give an empty pointer before Initialize, while the logger and the module are made
    // on demand.
    std::shared_ptr<ISSOClient> GetSSOClient() override { return Guarded(SSOClientImp::GetInstance); }
    std::shared_ptr<ISSOClientUI> GetSSOClientUI() override { return Guarded(SSOClientUIImp::GetInstance); }

    std::shared_ptr<ISSOClientPrivate> GetSSOClientPrivate() override
    {
        return Singleton<ISSOClientPrivate>::GetInstance(MakeSSOClientPrivate);
    }

    std::shared_ptr<ISSOServerManager> GetSSOServerManager() override
    {
        return Singleton<ISSOServerManager>::GetInstance(MakeSSOServerManager);
    }
};

} // namespace
} // namespace Kestrova::SSO

std::shared_ptr<ISSOClientFactory> GetSSOClientFactory()
{
    using namespace Kestrova::SSO;
    // A factory has no state of its own, so one fetched before an Uninitialize works just like the
    // one made here after it.
    return Singleton<ISSOClientFactory>::GetInstance(std::make_shared<SSOClientFactory>);
}
