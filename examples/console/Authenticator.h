#pragma once

/// Takes the private key from the second line of a key file.
bool LoadPrivateKey(const char* keyFile);

/// A Kestrova::WebServices::AuthenticatorFunction.
int SignChallenge(const char* challenge, int challengeLength, char* signature, int capacity, void* context);
