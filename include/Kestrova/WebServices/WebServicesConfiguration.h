#pragma once

#include <Kestrova/WebServices/Types.h>

class InternalServices;
class WebServicesConfigurationImp;

namespace Kestrova::WebServices {

/// Who the host is towards the web services; one for each Server. A plain value, whose code comes from the
/// small static library that every host links.
///
/// Texts are kept exactly as they are set; null is the empty text. A getter copies its text into `buffer`,
/// terminated and cut to `size` - 1 characters, and returns the length copied. With a null buffer it returns
/// the text's whole length. Each operation is atomic, so one thread may read while another writes.
class WebServicesConfiguration
{
public:
    /// For Server::Production, with every text empty.
    WebServicesConfiguration();
    WebServicesConfiguration(const WebServicesConfiguration& other);
    WebServicesConfiguration& operator=(const WebServicesConfiguration& other);
    virtual ~WebServicesConfiguration();

    Server GetServer() const;
    void SetServer(Server server);

    /// The product's consumer key, RSA-encrypted and in Base64. Token events are filtered by it.
    int GetConsumerKey(wchar_t* buffer, int size) const;
    void SetConsumerKey(const wchar_t* text);

    int GetConsumerSecret(wchar_t* buffer, int size) const;
    void SetConsumerSecret(const wchar_t* text);

    int GetSerialNumber(wchar_t* buffer, int size) const;
    void SetSerialNumber(const wchar_t* text);

    int GetProductLineCode(wchar_t* buffer, int size) const;
    void SetProductLineCode(const wchar_t* text);

    int GetUPIRelease(wchar_t* buffer, int size) const;
    void SetUPIRelease(const wchar_t* text);

    int GetUPIMaster(wchar_t* buffer, int size) const;
    void SetUPIMaster(const wchar_t* text);

    int GetUPIBuild(wchar_t* buffer, int size) const;
    void SetUPIBuild(const wchar_t* text);

    int GetFeatureName(wchar_t* buffer, int size) const;
    void SetFeatureName(const wchar_t* text);

    int GetFeatureVersion(wchar_t* buffer, int size) const;
    void SetFeatureVersion(const wchar_t* text);

    int GetOAuth2ConsumerKey(wchar_t* buffer, int size) const;
    void SetOAuth2ConsumerKey(const wchar_t* text);

    int GetOAuth2ConsumerSecret(wchar_t* buffer, int size) const;
    void SetOAuth2ConsumerSecret(const wchar_t* text);

    int GetOAuth2AccessTokenScope(wchar_t* buffer, int size) const;
    void SetOAuth2AccessTokenScope(const wchar_t* text);

private:
    friend class ::InternalServices;
    WebServicesConfigurationImp* mpImp;
};

} // namespace Kestrova::WebServices
