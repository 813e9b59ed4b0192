#include "ClientFixture.h"

#include "server/Keys.h"

#include <glib.h>
#include <sys/stat.h>

namespace Support {
namespace {

const fs::path& LogFolder()
{
    static const TempFolder folder;
    return folder.Path();
}

} // namespace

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
    : mbFirstInProcess([] {
          static int fixtures = 0;
          return fixtures++ == 0;
      }())
{
    struct stat status = {};
    if (stat((LogFolder() / "WebServices.log").c_str(), &status) == 0) {
        mnLogInode = status.st_ino;
        mnLogStart = static_cast<std::uintmax_t>(status.st_size);
    }
    setenv("XDG_DATA_HOME", (mFolder / "data").c_str(), 1);
    setenv("KVWS_LOGFILEDIR", LogFolder().c_str(), 1);
    setenv("KVWS_LOGLEVEL", "trace", 1);
    mpManager->SetSSOServerAppPath(mExecutable.parent_path().wstring().c_str(),
                                   mExecutable.wstring().c_str());
    mpManager->SetSSOServerName(mName.c_str());
    // An earlier test of the process may have set these.
    mpManager->SetSSOServerProcessArguments({});
    mpManager->SetSSOProcessName("");
}

ClientFixture::~ClientFixture()
{
    Uninitialize();
    if (HasFailure()) {
        const std::string log = LogText();
        std::cerr << "The end of the log:\n" << log.substr(log.size() - std::min<size_t>(log.size(), 3000));
    }
}

std::string ClientFixture::LogText() const
{
    // The log rolls over at a size, and what this test wrote may have begun in a backup: oldest first.
    std::string text;
    bool begun = mnLogInode == 0;
    for (const char* suffix : {".3", ".2", ".1", ""}) {
        const fs::path file = LogFolder() / (std::string("WebServices.log") + suffix);
        struct stat status = {};
        if (stat(file.c_str(), &status) != 0)
            continue;
        if (status.st_ino == mnLogInode) {
            begun = true;
            const std::string whole = ReadFile(file);
            text += whole.substr(std::min<size_t>(mnLogStart, whole.size()));
        } else if (begun) {
            text += ReadFile(file);
        }
    }
    return text;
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
