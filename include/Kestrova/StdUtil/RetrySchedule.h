#pragma once

#include <vector>

namespace Json {
class Value;
}

namespace Kestrova::StdUtil {

struct RetryStep
{
    long long maxPeriod = 0;
    long long interval = 0;
};

/// When the server retries a failed token refresh. The units are the server's; the library only carries them.
class RetrySchedule
{
public:
    void AddStep(const RetryStep& step) { steps.push_back(step); }

    /// The wire form, for the library's own use: hosts can't link these two.
    /// FromJson throws the JSON library's error on a member of the wrong type.
    static RetrySchedule FromJson(const Json::Value& json);
    Json::Value ToJson() const;

    long long maxRetryPeriod = 0;
    std::vector<RetryStep> steps;
};

} // namespace Kestrova::StdUtil
