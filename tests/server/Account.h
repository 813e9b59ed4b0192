#pragma once

#include <json/value.h>

#include <functional>
#include <optional>
#include <string>

namespace StandIn {

/// One made-up user, in memory. Any login succeeds.
class Account
{
public:
    explicit Account(std::function<void(const std::string& name)> raiseEvent);

    /// The body of the reply, or nothing if the request fails.
    std::optional<Json::Value> Answer(const std::string& messageId, const Json::Value& request);

private:
    std::optional<Json::Value> AnswerAboutLogin(const std::string& messageId, const Json::Value& request);
    std::optional<Json::Value> AnswerAboutSettings(const std::string& messageId, const Json::Value& request);

    const std::function<void(const std::string&)> mRaiseEvent;
    bool mbLoggedIn = false;
    Json::Value mSettings;
};

} // namespace StandIn
