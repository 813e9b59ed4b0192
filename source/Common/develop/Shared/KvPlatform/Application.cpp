#include "KvPlatform/Application.h"

#include "KvPlatform/CatchAll.h"
#include "KvPlatform/GtkWindows.h"
#include "KvPlatform/ScopeExit.h"

#include <gio/gio.h>

#include <utility>

namespace Kestrova::Platform {
namespace {

void OnActivate(GApplication*, gpointer onActivated)
{
    CatchAll(*static_cast<std::function<void()>*>(onActivated));
}

} // namespace

bool IsDesktopApplication()
{
    return g_application_get_default() != nullptr;
}

ModalLoop::ModalLoop(std::function<void()> onActivated) : mOnActivated(std::move(onActivated)) {}

void ModalLoop::Run()
{
    GApplication* const application = G_APPLICATION(g_object_ref(g_application_get_default()));
    const gulong handler = g_signal_connect(application, "activate", G_CALLBACK(OnActivate), &mOnActivated);
    const bool canBeBusy = g_application_get_is_registered(application);
    if (canBeBusy)
        g_application_mark_busy(application);
    const ScopeExit letGo([&] {
        g_signal_handler_disconnect(application, handler);
        if (canBeBusy)
            g_application_unmark_busy(application);
        g_object_unref(application);
    });

    HeldGtkWindows windows(mOnActivated);
    while (!mbQuit)
        g_main_context_iteration(g_main_context_default(), TRUE);
    windows.Release();
    if (mbPresent)
        windows.Present();
}

void ModalLoop::Quit(bool present)
{
    mbQuit = true;
    mbPresent = present;
}

} // namespace Kestrova::Platform
