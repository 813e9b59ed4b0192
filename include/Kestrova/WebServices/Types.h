#pragma once

namespace Kestrova::WebServices {

/// The environment of the web services. Other values are carried unchanged.
enum class Server : int
{
    Production = 0,
    Staging = 1,
    Development = 2,
};

/// The values of these belong to the SSO server. The library carries them unchanged.
enum class CacheType : int;
enum class HttpMethod : int;
enum class ParsingMode : int;
enum class WebServicesUrlCode : int;
enum class LoginErrorEx : int;

/// The older, coarser form of LoginErrorEx: 0 stays 0, 3 and 4 become 1, and all else becomes 2.
enum class LoginError : int;

/// The "type" of a token spec.
enum class OAuth2TokenType : int
{
    Invalid = 0,
    RT = 1,
    JWT = 2,
};

/// A parameter of a request to be signed. The texts are UTF-8, and need no terminator.
struct RequestParam
{
    int nameLength;
    const char* name;
    int valueLength;
    const char* value;
};

/// Proves that the host may be given secrets. It signs the `challengeLength` bytes of `challenge` with the
/// private key that matches the cryptor's public key (by default RSA PKCS #1 v1.5 over SHA-1), writes at most
/// `capacity` bytes to `signature`, and returns their number; 0 or less means failure. `context` points to
/// 1024 wide characters that hold an empty text.
///
/// It is called on the thread that asked, one call at a time in the process. A function that has passed once
/// is not asked again.
using AuthenticatorFunction = int (*)(const char* challenge, int challengeLength, char* signature,
                                      int capacity, void* context);

namespace WebServicesPrivateCore {

enum class WebServicesEvent : int
{
    AccountCreated = 0,
    LoggedIn = 1,
    LoginRestored = 2,
    LoggedOut = 3,
    TokenRefreshed = 4,
    AboutToLogout = 5,
    LoggingOut = 6,
    ServerChanged = 7,
    OAuth2TokenRefreshed = 8,
    TokenAcquired = 9,
    TokenAvailable = 10,
    OAuth2Enabled = 11,
    OAuth2Disabled = 12,
    OAuth2TokenAcquired = 13,
    OAuth2TokenAvailable = 14,
    OAuth2TokenDiscarded = 15,
    TokenQueryFailed = 16,
    OAuth2TokenQueryFailed = 17,
    Reconnected = 18, ///< Raised only inside the process, after each handshake.
    LoginDialogTimeoutInKvSSOServer = 19,
};

} // namespace WebServicesPrivateCore
} // namespace Kestrova::WebServices
