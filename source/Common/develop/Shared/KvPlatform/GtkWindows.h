#pragma once

#include <glib-object.h>

#include <functional>
#include <memory>
#include <vector>

namespace Kestrova::Platform {

/// Keeps all input from the windows of a GTK 3 or GTK 4 host. The library links no toolkit: GTK is looked
/// for at run time, and in any other host this does nothing.
class HeldGtkWindows
{
public:
    /// `onActivated` is called when one of the windows becomes the active one.
    explicit HeldGtkWindows(std::function<void()> onActivated);
    HeldGtkWindows(const HeldGtkWindows&) = delete;
    HeldGtkWindows& operator=(const HeldGtkWindows&) = delete;
    ~HeldGtkWindows();

    /// Puts the windows back as they were.
    void Release();

    /// Brings forward the window that was active last.
    void Present() const;

private:
    struct Gtk;
    using ObjectRef = std::unique_ptr<GObject, void (*)(gpointer)>;
    /// Gives the object, or null once the host has destroyed it.
    using WeakRef = std::function<ObjectRef()>;

    static WeakRef Watch(gpointer object);
    static void OnActiveChanged(GObject* window, GParamSpec*, gpointer self);
    static void OnSensitiveChanged(GObject* widget, GParamSpec*, gpointer self);

    void Hold(GObject* window);
    void RememberFocus(GObject* window);
    void MakeInsensitive(gpointer widget);
    void HoldChildren(GObject* widget);
    /// Sets a boolean property false if it is true, and says whether it did.
    bool TurnOff(gpointer widget, const char* property);
    void SwallowKeys(GObject* window);
    void StopSignal(GObject* window, const char* signal, GCallback stop);
    void Connect(GObject* window, const char* signal, GCallback callback);
    void OnRelease(gpointer object, std::function<void(GObject*)> undo);

    const std::unique_ptr<const Gtk> mpGtk;
    const std::function<void()> mOnActivated;
    std::vector<std::function<void()>> mUndoSteps;
    WeakRef mLastActive;
    bool mbReleasing = false;
};

} // namespace Kestrova::Platform
