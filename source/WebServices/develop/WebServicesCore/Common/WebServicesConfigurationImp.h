#pragma once

#include <Kestrova/WebServices/Types.h>

#include <array>
#include <mutex>
#include <string>

/// Hosts make these with their own copy of the code and hand them to the library, so the layout is part of
/// the library's binary interface.
class WebServicesConfigurationImp
{
public:
    enum Field : size_t
    {
        ConsumerKey,
        ConsumerSecret,
        SerialNumber,
        ProductLineCode,
        UPIRelease,
        UPIMaster,
        UPIBuild,
        FeatureName,
        FeatureVersion,
        OAuth2ConsumerKey,
        OAuth2ConsumerSecret,
        OAuth2AccessTokenScope,
        kFieldCount,
    };

    struct Values
    {
        Kestrova::WebServices::Server server = Kestrova::WebServices::Server::Production;
        std::array<std::wstring, kFieldCount> texts;
    };

    WebServicesConfigurationImp() = default;
    WebServicesConfigurationImp(const WebServicesConfigurationImp& other) : mValues(other.GetValues()) {}
    WebServicesConfigurationImp& operator=(const WebServicesConfigurationImp& other);

    bool Equals(const WebServicesConfigurationImp& other) const;

    Values GetValues() const;
    void SetServer(Kestrova::WebServices::Server server);
    std::wstring GetText(Field field) const;
    void SetText(Field field, std::wstring text);

private:
    /// Guards mValues. A leaf. GetConfiguration hands every thread a reference to the same object, and
    /// refreshes that object on each call.
    mutable std::mutex mMutex;
    Values mValues;
};
