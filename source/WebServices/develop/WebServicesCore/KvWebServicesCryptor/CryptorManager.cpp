/*
 * Holds one cryptor installed by the host, one default cryptor and one logger for the whole
 * process, all behind a single mutex. Each setter and getter of these locks that mutex for its
 * whole body. GetValidRsaCryptor prefers the host's cryptor and builds the default on first need;
 * the default is then kept, so removing the host's cryptor later brings back the same object.
 */
#include "KvWebServicesCryptor/CryptorManager.h"

#include "KvLog/ModuleLoggers.h"
#include "KvWebServicesCryptor/MACCryptor.h"
#include "StdUtil/StdGeneralUtil.h"
#include "StdUtil/StdStringUtil.h"

#include <mutex>

using namespace Kestrova::StdUtil;

namespace Kestrova::WebServices {
namespace {

constexpr wchar_t kKeyFileName[] = L"KvSSOClient.keys";

struct CryptorManagerImp
{
    // Allocated once and never deleted, so code that still runs during process exit finds the
    // mutex and pointers intact.
    static CryptorManagerImp& Get()
    {
        static auto& manager = *new CryptorManagerImp;
        return manager;
    }

    // Call with mMutex held, since the test and the assignment must be one step. If construction
    // throws, the pointer stays empty and the next call tries again.
    void CreateDefaultRsaCryptor()
    {
        if (mpDefaultRsaCryptor)
            return;
        const std::wstring keyFile = StdGeneralUtil::JoinPath(
            StdGeneralUtil::GetFrameworkResourcePath(Log::kModuleName), kKeyFileName);
        mpDefaultRsaCryptor =
            std::make_shared<MACCryptor>(StdStringUtil::WcharToString(keyFile), Log::_ilogger);
    }

    std::mutex mMutex; // Guards the rest. Before the default cryptor's mutex; no host code runs under it.
    std::shared_ptr<IRsaCryptor> mpRsaCryptor;
    std::shared_ptr<IRsaCryptor> mpDefaultRsaCryptor;
    std::shared_ptr<Log::ILogger> mpLogger;
};

} // namespace

std::shared_ptr<IRsaCryptor> CryptorManager::GetRsaCryptor()
{
    CryptorManagerImp& manager = CryptorManagerImp::Get();
    const std::lock_guard lock(manager.mMutex);
    // The copy is made before the lock is released, and keeps the cryptor alive for the caller
    // even if another thread replaces it.
    return manager.mpRsaCryptor;
}

void CryptorManager::SetRsaCryptor(std::shared_ptr<IRsaCryptor> cryptor)
{
    CryptorManagerImp& manager = CryptorManagerImp::Get();
    const std::lock_guard lock(manager.mMutex);
    if (cryptor == manager.mpRsaCryptor)
        return;
    // A swap, so that the old cryptor's destructor runs after the mutex is released.
    manager.mpRsaCryptor.swap(cryptor);
    WriteLog(manager.mpLogger, Log::LogLevel::Info, "Cryptor set to %1% cryptor using SetRsaCryptor",
             manager.mpRsaCryptor ? "valid" : "null");
}

std::shared_ptr<IRsaCryptor> CryptorManager::GetValidRsaCryptor()
{
    CryptorManagerImp& manager = CryptorManagerImp::Get();
    const std::lock_guard lock(manager.mMutex);
    if (manager.mpRsaCryptor)
        return manager.mpRsaCryptor;
    manager.CreateDefaultRsaCryptor();
    return manager.mpDefaultRsaCryptor;
}

void CryptorManager::SetLogger(std::shared_ptr<Log::ILogger> logger)
{
    CryptorManagerImp& manager = CryptorManagerImp::Get();
    const std::lock_guard lock(manager.mMutex);
    // The old logger leaves in the parameter, which outlives the lock.
    manager.mpLogger.swap(logger);
}

std::wstring CryptorManager::GetOpenSslModuleFile()
{
    return {};
}

} // namespace Kestrova::WebServices
