#pragma once

#include <functional>

/// Holds the host application while the server shows a dialog. There is one such state in the process.
class AppModalState
{
public:
    enum class Error : int
    {
        None = 0,
        NotGuiApp = 1,
        NotMainThread = 2,
        AlreadyInModalState = 3,
    };

    enum class Message : int
    {
        BringDialogToFront = 1, ///< The user has brought the host forward.
    };

    using Callback = std::function<void(Message)>;

    virtual ~AppModalState() = default;

    virtual bool CanEnterModalState(Error& error) = 0;

    /// Blocks until the state ends; `callback` runs meanwhile, on the main thread.
    ///
    /// An ExitModalState that comes too early is ignored, so `isOver` is asked once more from the moment that
    /// an exit would count. Whoever makes it true before calling ExitModalState never leaves the host held.
    virtual bool EnterModalState(Callback callback, long hostWindow, const std::function<bool()>& isOver) = 0;

    /// These two are for any thread, and give false outside a modal state.
    virtual bool ExitModalState(bool bringAppToFront) = 0;
    /// Acts as if the user had brought the host forward.
    virtual bool ActivateApplication() = 0;
};

class AppModalStateMac final : public AppModalState
{
public:
    bool CanEnterModalState(Error& error) override;
    bool EnterModalState(Callback callback, long hostWindow, const std::function<bool()>& isOver) override;
    bool ExitModalState(bool bringAppToFront) override;
    bool ActivateApplication() override;
};
