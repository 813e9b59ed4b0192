#include "ClientFixture.h"

#include "server/Keys.h"

#include <glib.h>

namespace Support {

int Authenticate(const char* challenge, int length, char* signature, int capacity, void*)
{
    return static_cast<int>(StandIn::Sign({challenge, static_cast<size_t>(length)})
                                .copy(signature, static_cast<size_t>(capacity)));
}

bool RunMainLoopUntil(const std::function<bool()>& condition)
{
    return WaitUntil([&] {
        g_main_context_iteration(nullptr, FALSE);
        return condition();
    });
}

ClientFixture::ClientFixture()
{
    setenv("XDG_DATA_HOME", (mFolder / "data").c_str(), 1);
    setenv("KVWS_LOGFILEDIR", (mFolder / "log").c_str(), 1);
    setenv("KVWS_LOGLEVEL", "trace", 1);
    mpManager->SetSSOServerAppPath(mExecutable.parent_path().wstring().c_str(),
                                   mExecutable.wstring().c_str());
    mpManager->SetSSOServerName(mName.c_str());
}

ClientFixture::~ClientFixture()
{
    Uninitialize();
    if (HasFailure()) {
        const std::string log = LogText();
        std::cerr << "The end of the log:\n" << log.substr(log.size() - std::min<size_t>(log.size(), 3000));
    }
}

void ClientFixture::Initialize()
{
    EXPECT_TRUE(mpModule->InitializeUI(false, false));
    mpClient = mpFactory->GetSSOClient();
    mpUI = mpFactory->GetSSOClientUI();
}

void ClientFixture::Uninitialize()
{
    while (mpModule->IsUIInitialized())
        mpModule->UninitializeUI();
    while (mpModule->IsInitialized())
        mpModule->Uninitialize();
}

} // namespace Support
