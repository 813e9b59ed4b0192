// The declaration that the host guide gives has the type that the library takes.
#include <Kestrova/SSOClient.h>

//@declaration

const Kestrova::SSOServices::ISSOClient::AuthenticatorFunction gAuthenticator = Authenticate;
