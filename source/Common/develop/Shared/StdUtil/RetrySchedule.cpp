#include <Kestrova/StdUtil/RetrySchedule.h>

#include <json/value.h>

namespace Kestrova::StdUtil {

RetrySchedule RetrySchedule::FromJson(const Json::Value& json)
{
    RetrySchedule schedule;
    schedule.maxRetryPeriod = json["maxRetryPeriod"].asInt64();
    const Json::Value& list = json["RetrySteps"];
    // By index, which unlike an iterator refuses an object.
    for (Json::ArrayIndex index = 0; index < list.size(); ++index)
        schedule.AddStep({list[index]["maxPeriod"].asInt64(), list[index]["interval"].asInt64()});
    return schedule;
}

Json::Value RetrySchedule::ToJson() const
{
    Json::Value json;
    json["maxRetryPeriod"] = Json::Int64{maxRetryPeriod};
    Json::Value& list = json["RetrySteps"]; // Stays null without steps, which is what the server expects.
    for (const RetryStep& step : steps) {
        Json::Value& item = list.append(Json::objectValue);
        item["maxPeriod"] = Json::Int64{step.maxPeriod};
        item["interval"] = Json::Int64{step.interval};
    }
    return json;
}

} // namespace Kestrova::StdUtil
