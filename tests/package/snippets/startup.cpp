// What the start-up lines assume: the host's configuration and observer.
#include <Kestrova/SSOClient.h>

void StartUp(const Kestrova::WebServices::WebServicesConfiguration& configuration,
             Kestrova::WebServices::IWebServicesObserver& observer)
{
    //@lines
}
