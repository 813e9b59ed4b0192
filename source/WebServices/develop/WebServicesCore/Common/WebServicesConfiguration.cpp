#include <Kestrova/WebServices/WebServicesConfiguration.h>

#include "Common/HostBuffers.h"
#include "Common/WebServicesConfigurationImp.h"

#include <utility>

WebServicesConfigurationImp& WebServicesConfigurationImp::operator=(const WebServicesConfigurationImp& other)
{
    Values values = other.GetValues();
    const std::lock_guard lock(mMutex);
    mValues = std::move(values);
    return *this;
}

bool WebServicesConfigurationImp::Equals(const WebServicesConfigurationImp& other) const
{
    const Values ours = GetValues();
    const Values theirs = other.GetValues();
    return ours.server == theirs.server && ours.texts == theirs.texts;
}

WebServicesConfigurationImp::Values WebServicesConfigurationImp::GetValues() const
{
    const std::lock_guard lock(mMutex);
    return mValues;
}

void WebServicesConfigurationImp::SetServer(Kestrova::WebServices::Server server)
{
    const std::lock_guard lock(mMutex);
    mValues.server = server;
}

std::wstring WebServicesConfigurationImp::GetText(Field field) const
{
    const std::lock_guard lock(mMutex);
    return mValues.texts[field];
}

void WebServicesConfigurationImp::SetText(Field field, std::wstring text)
{
    text.resize(std::wcslen(text.c_str())); // A host's getter could never see what follows a NUL.
    const std::lock_guard lock(mMutex);
    mValues.texts[field] = std::move(text);
}

namespace Kestrova::WebServices {

using Field = WebServicesConfigurationImp::Field;

WebServicesConfiguration::WebServicesConfiguration() : mpImp(new WebServicesConfigurationImp) {}

WebServicesConfiguration::WebServicesConfiguration(const WebServicesConfiguration& other)
    : mpImp(new WebServicesConfigurationImp(*other.mpImp))
{}

WebServicesConfiguration& WebServicesConfiguration::operator=(const WebServicesConfiguration& other)
{
    if (this != &other)
        *mpImp = *other.mpImp;
    return *this;
}

WebServicesConfiguration::~WebServicesConfiguration()
{
    delete mpImp;
}

Server WebServicesConfiguration::GetServer() const
{
    return mpImp->GetValues().server;
}

void WebServicesConfiguration::SetServer(Server server)
{
    mpImp->SetServer(server);
}

int WebServicesConfiguration::GetConsumerKey(wchar_t* buffer, int size) const
{
    return CopyToBuffer(mpImp->GetText(Field::ConsumerKey), buffer, size);
}

void WebServicesConfiguration::SetConsumerKey(const wchar_t* text)
{
    mpImp->SetText(Field::ConsumerKey, TextOf(text));
}

int WebServicesConfiguration::GetConsumerSecret(wchar_t* buffer, int size) const
{
    return CopyToBuffer(mpImp->GetText(Field::ConsumerSecret), buffer, size);
}

void WebServicesConfiguration::SetConsumerSecret(const wchar_t* text)
{
    mpImp->SetText(Field::ConsumerSecret, TextOf(text));
}

int WebServicesConfiguration::GetSerialNumber(wchar_t* buffer, int size) const
{
    return CopyToBuffer(mpImp->GetText(Field::SerialNumber), buffer, size);
}

void WebServicesConfiguration::SetSerialNumber(const wchar_t* text)
{
    mpImp->SetText(Field::SerialNumber, TextOf(text));
}

int WebServicesConfiguration::GetProductLineCode(wchar_t* buffer, int size) const
{
    return CopyToBuffer(mpImp->GetText(Field::ProductLineCode), buffer, size);
}

void WebServicesConfiguration::SetProductLineCode(const wchar_t* text)
{
    mpImp->SetText(Field::ProductLineCode, TextOf(text));
}

int WebServicesConfiguration::GetUPIRelease(wchar_t* buffer, int size) const
{
    return CopyToBuffer(mpImp->GetText(Field::UPIRelease), buffer, size);
}

void WebServicesConfiguration::SetUPIRelease(const wchar_t* text)
{
    mpImp->SetText(Field::UPIRelease, TextOf(text));
}

int WebServicesConfiguration::GetUPIMaster(wchar_t* buffer, int size) const
{
    return CopyToBuffer(mpImp->GetText(Field::UPIMaster), buffer, size);
}

void WebServicesConfiguration::SetUPIMaster(const wchar_t* text)
{
    mpImp->SetText(Field::UPIMaster, TextOf(text));
}

int WebServicesConfiguration::GetUPIBuild(wchar_t* buffer, int size) const
{
    return CopyToBuffer(mpImp->GetText(Field::UPIBuild), buffer, size);
}

void WebServicesConfiguration::SetUPIBuild(const wchar_t* text)
{
    mpImp->SetText(Field::UPIBuild, TextOf(text));
}

int WebServicesConfiguration::GetFeatureName(wchar_t* buffer, int size) const
{
    return CopyToBuffer(mpImp->GetText(Field::FeatureName), buffer, size);
}

void WebServicesConfiguration::SetFeatureName(const wchar_t* text)
{
    mpImp->SetText(Field::FeatureName, TextOf(text));
}

int WebServicesConfiguration::GetFeatureVersion(wchar_t* buffer, int size) const
{
    return CopyToBuffer(mpImp->GetText(Field::FeatureVersion), buffer, size);
}

void WebServicesConfiguration::SetFeatureVersion(const wchar_t* text)
{
    mpImp->SetText(Field::FeatureVersion, TextOf(text));
}

int WebServicesConfiguration::GetOAuth2ConsumerKey(wchar_t* buffer, int size) const
{
    return CopyToBuffer(mpImp->GetText(Field::OAuth2ConsumerKey), buffer, size);
}

void WebServicesConfiguration::SetOAuth2ConsumerKey(const wchar_t* text)
{
    mpImp->SetText(Field::OAuth2ConsumerKey, TextOf(text));
}

int WebServicesConfiguration::GetOAuth2ConsumerSecret(wchar_t* buffer, int size) const
{
    return CopyToBuffer(mpImp->GetText(Field::OAuth2ConsumerSecret), buffer, size);
}

void WebServicesConfiguration::SetOAuth2ConsumerSecret(const wchar_t* text)
{
    mpImp->SetText(Field::OAuth2ConsumerSecret, TextOf(text));
}

int WebServicesConfiguration::GetOAuth2AccessTokenScope(wchar_t* buffer, int size) const
{
    return CopyToBuffer(mpImp->GetText(Field::OAuth2AccessTokenScope), buffer, size);
}

void WebServicesConfiguration::SetOAuth2AccessTokenScope(const wchar_t* text)
{
    mpImp->SetText(Field::OAuth2AccessTokenScope, TextOf(text));
}

} // namespace Kestrova::WebServices
