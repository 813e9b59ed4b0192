// Making the host prove itself before it is given a secret.

#include "KvSSOClient/SSOClientImp.h"

#include "Common/HostBuffers.h"
#include "Common/SSOUtil.h"
#include "KvSSOClient/Guarded.h"
#include "KvWebServicesCryptor/CryptorManager.h"
#include "StdUtil/UniqueNumberGenerator.h"

#include <set>

using namespace Kestrova::Log;
using namespace Kestrova::SSO;
using namespace Kestrova::WebServices;

namespace {

// Both the size of the buffer offered to the host and the largest length accepted back from it.
constexpr int kSignatureCapacity = 256;
constexpr int kContextSize = 1024;

struct AuthenticationState
{
    // Guards the set, and is held across the host's authenticator, which may ask for another secret.
    // So it comes before every other lock.
    std::recursive_mutex mMutexAuthenticatedFunctions;
    // Holds the functions that have passed, by address. Entries are never removed, so a function
    // proves itself once per process, and a different function has to prove itself separately.
    std::set<AuthenticatorFunction> mAuthenticatedFunctions;
    Kestrova::StdUtil::UniqueNumberGenerator mUniqueNumberGenerator;
};

} // namespace

// Challenges the host's function to sign a number and checks the signature. Acceptance is
// remembered, a failure is not, so a refused caller can try again. operationName serves only the
// log.
bool SSOClientImp::AuthenticateClient(AuthenticatorFunction authenticator, const std::wstring& operationName)
{
    if (!authenticator) {
        LogError("Failed to authenticate caller in %1%. Authenticator function is null.", operationName);
        return false;
    }

    // Never deleted, so a call made while the process exits still finds the mutex and the set.
    static auto& state = *new AuthenticationState;
    const std::lock_guard lock(state.mMutexAuthenticatedFunctions);
    if (state.mAuthenticatedFunctions.count(authenticator) != 0)
        return true;

    // Each attempt draws a new number, and its decimal text is what must be signed: for 42 the
    // message is the two characters "42", with the length passed beside it.
    const std::string challenge = std::to_string(state.mUniqueNumberGenerator.Generate());
    wchar_t context[kContextSize];
    CopyToBuffer(CryptorManager::GetOpenSslModuleFile(), context, kContextSize);
    char signature[kSignatureCapacity] = {};
    const int length = Guarded([&] {
        return authenticator(challenge.data(), static_cast<int>(challenge.size()), signature,
                             kSignatureCapacity, context);
    });
    // The length is the host's own claim, so it is checked before the cast to size_t, where -1
    // would become a huge number. 256 passes; 0 and 257 are refused.
    if (length <= 0 || length > kSignatureCapacity) {
        LogError("Failed to authenticate caller in %1%. Authenticator function failed.", operationName);
        return false;
    }

    if (std::string error; !VerifySignature(challenge, signature, static_cast<size_t>(length), error)) {
        LogError("Failed to authenticate caller %1%. Signature verification failed: %2%", operationName,
                 error);
        return false;
    }
    // Reached only after the signature has been verified. A nested call from inside the
    // authenticator does not find the function here yet.
    state.mAuthenticatedFunctions.insert(authenticator);
    LogInfo("Caller authenticated successfully in %1%", operationName);
    return true;
}

bool SSOClientImp::VerifySignature(const std::string& message, const char* signature, size_t signatureLength,
                                   std::string& error)
{
    if (!signature || signatureLength == 0) {
        error = "Signature is null or blank";
        return false;
    }
    const auto cryptor = CryptorManager::GetValidRsaCryptor();
    if (!cryptor) {
        error = "Failed to get a valid cryptor to verify the signature";
        return false;
    }
    if (cryptor->VerifyMessage(message.data(), message.size(), signature, signatureLength))
        return true;
    // Asked of the same cryptor object that refused the signature, as the reason belongs to it.
    error = SSOUtil::GetLastErrorMessage(*cryptor, 512);
    return false;
}
