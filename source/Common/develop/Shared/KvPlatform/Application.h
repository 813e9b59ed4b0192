#pragma once

#include <functional>

/// The host as a desktop application.
namespace Kestrova::Platform {

/// Whether the process has a default GApplication.
bool IsDesktopApplication();

/// Holds the application while its main loop goes on painting and delivering: it is marked busy, and its GTK
/// windows take no input. For the main thread of a desktop application only.
class ModalLoop
{
public:
    /// `onActivated` is called inside Run each time the user brings the application forward.
    explicit ModalLoop(std::function<void()> onActivated);

    /// Returns after Quit, with the application as it was before.
    void Run();

    /// Called from inside Run. With `present`, the application's window comes to the front afterwards.
    void Quit(bool present);

private:
    std::function<void()> mOnActivated;
    bool mbQuit = false;
    bool mbPresent = false;
};

} // namespace Kestrova::Platform
