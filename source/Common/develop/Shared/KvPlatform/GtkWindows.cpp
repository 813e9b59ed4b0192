// Holding a host's GTK windows while the server shows a dialog for it. A held window takes no clicks or keys
// and does not close, but still says when the user activates it, so that the dialog can be brought to the
// front. Holding makes these changes to each of the host's toplevel windows, each undone by a step recorded
// as it is made:
//   - the focused widget is remembered, since a widget that turns insensitive loses the focus for good; the
//     focus is given back by the window's last step, once the widgets are sensitive again;
//   - GTK 3: the window turns insensitive, and a handler of "key-press-event" swallows the keys that would
//     reach it if the host enabled it again, whose shortcuts belong to the window. GTK 4: each of its
//     children turns insensitive, and takes no pointer input ("can-target"), as an insensitive GTK 4 window
//     would not say that it was activated; a key controller in the capture phase swallows the keys. The
//     widgets turn sensitive and targets again, unless the host has changed them meanwhile: then they stay as
//     the host left them. A host that sets insensitive what we have made so changes nothing that shows, and
//     gets it back sensitive; the controller is removed;
//   - a held widget that the host makes sensitive again during the dialog still takes no input, as common
//     code does that when its own work ends: in GTK 4 it is no target, and in GTK 3 its children turn
//     insensitive in its place (and theirs, should the host enable those too). Its own sensitivity is left
//     to the host, so that a later change of the host's still shows and stands at the end;
//   - the host's handlers of the close signal ("delete-event", "close-request" in GTK 4) are blocked, and one
//     of ours stops the signal; ours is disconnected and the host's are unblocked. GTK 3's "key-press-event"
//     is taken over in the same way;
//   - a handler of "notify::is-active" hears of activations; it is disconnected.
// Only what was sensitive turns insensitive, and only handlers that were not blocked are blocked, so that a
// release gives the host back its own state and no more. The steps run in reverse order. A step for a widget
// that the host has destroyed meanwhile does nothing, and so does one for a handler that it disconnected.
// Windows that the host opens during the hold are not held.

#include "KvPlatform/GtkWindows.h"

#include "KvPlatform/CatchAll.h"

#include <dlfcn.h>

#include <string>
#include <utility>

namespace Kestrova::Platform {
namespace {

template <class Signature>
Signature* Find(const char* name)
{
    return reinterpret_cast<Signature*>(dlsym(RTLD_DEFAULT, name));
}

bool GetFlag(gpointer object, const char* property)
{
    gboolean value = FALSE;
    g_object_get(object, property, &value, nullptr);
    return value != FALSE;
}

// Each of these stops its signal. GLib passes a handler all of the signal's parameters and the user data, and
// takes its result as the signal's return type, which for these is gboolean, an int (a bool would leave
// bytes of it unset). The key state is a GdkModifierType, which is passed as a guint.
gboolean StopKeyPress(gpointer /*controller*/, guint /*keyval*/, guint /*keycode*/, guint /*state*/, gpointer)
{
    return TRUE;
}

gboolean StopCloseRequest(gpointer /*window*/, gpointer)
{
    return TRUE;
}

// "delete-event" and GTK 3's "key-press-event".
gboolean StopEvent(gpointer /*widget*/, gpointer /*event*/, gpointer)
{
    return TRUE;
}

void NoteChange(gpointer /*object*/, GParamSpec*, gpointer changed)
{
    *static_cast<std::shared_ptr<bool>*>(changed)->get() = true;
}

} // namespace

struct HeldGtkWindows::Gtk
{
    template <class Signature>
    using Function = Signature* const;

    Function<GList*()> listWindows = Find<GList*()>("gtk_window_list_toplevels");
    Function<guint()> getMajorVersion = Find<guint()>("gtk_get_major_version");
    Function<void(gpointer)> present = Find<void(gpointer)>("gtk_window_present");
    Function<gpointer(gpointer)> getFocus = Find<gpointer(gpointer)>("gtk_window_get_focus");
    Function<void(gpointer, gpointer)> setFocus = Find<void(gpointer, gpointer)>("gtk_window_set_focus");

    // Only in GTK 3.
    Function<GType()> getContainerType = Find<GType()>("gtk_container_get_type");
    Function<void(gpointer, void (*)(gpointer, gpointer), gpointer)> forAll =
        Find<void(gpointer, void (*)(gpointer, gpointer), gpointer)>("gtk_container_forall");

    // Only in GTK 4.
    Function<gpointer(gpointer)> getFirstChild = Find<gpointer(gpointer)>("gtk_widget_get_first_child");
    Function<gpointer(gpointer)> getNextSibling = Find<gpointer(gpointer)>("gtk_widget_get_next_sibling");
    Function<gpointer()> newKeyController = Find<gpointer()>("gtk_event_controller_key_new");
    Function<void(gpointer, gpointer)> addController =
        Find<void(gpointer, gpointer)>("gtk_widget_add_controller");
    Function<void(gpointer, gpointer)> removeController =
        Find<void(gpointer, gpointer)>("gtk_widget_remove_controller");

    bool IsVersion4() const { return getMajorVersion && getMajorVersion() >= 4; }
};

HeldGtkWindows::HeldGtkWindows(std::function<void()> onActivated)
    : mpGtk(std::make_unique<Gtk>()), mOnActivated(std::move(onActivated))
{
    if (!mpGtk->listWindows)
        return;

    // The host's handlers run as we go and may destroy windows further down the list.
    std::vector<WeakRef> windows;
    const std::unique_ptr<GList, void (*)(GList*)> list(mpGtk->listWindows(), g_list_free);
    for (const GList* item = list.get(); item; item = item->next)
        windows.push_back(Watch(item->data));
    for (const WeakRef& watched : windows) {
        if (const ObjectRef window = watched())
            Hold(window.get());
    }
}

HeldGtkWindows::~HeldGtkWindows()
{
    Release();
}

void HeldGtkWindows::Release()
{
    // The host's handlers run as the steps go, and what they change is no longer ours to hold.
    mbReleasing = true;
    for (; !mUndoSteps.empty(); mUndoSteps.pop_back())
        mUndoSteps.back()();
}

void HeldGtkWindows::Present() const
{
    if (!mLastActive)
        return;
    if (const ObjectRef window = mLastActive(); window && GetFlag(window.get(), "visible"))
        mpGtk->present(window.get());
}

HeldGtkWindows::WeakRef HeldGtkWindows::Watch(gpointer object)
{
    const std::shared_ptr<GWeakRef> reference(new GWeakRef{}, [](GWeakRef* unused) {
        g_weak_ref_clear(unused);
        delete unused;
    });
    g_weak_ref_init(reference.get(), object);
    return [reference] { return ObjectRef(G_OBJECT(g_weak_ref_get(reference.get())), g_object_unref); };
}

void HeldGtkWindows::OnActiveChanged(GObject* window, GParamSpec*, gpointer self)
{
    CatchAll([&] {
        if (!GetFlag(window, "is-active"))
            return;
        auto& windows = *static_cast<HeldGtkWindows*>(self);
        windows.mLastActive = Watch(window);
        windows.mOnActivated();
    });
}

void HeldGtkWindows::OnSensitiveChanged(GObject* widget, GParamSpec*, gpointer self)
{
    CatchAll([&] {
        auto& windows = *static_cast<HeldGtkWindows*>(self);
        if (!windows.mbReleasing && GetFlag(widget, "sensitive"))
            windows.HoldChildren(widget);
    });
}

void HeldGtkWindows::Hold(GObject* window)
{
    if (GetFlag(window, "is-active") || (!mLastActive && GetFlag(window, "visible")))
        mLastActive = Watch(window);

    RememberFocus(window);
    if (mpGtk->IsVersion4()) {
        // An insensitive GTK 4 window would no longer tell us that it was activated.
        for (gpointer child = mpGtk->getFirstChild(window); child; child = mpGtk->getNextSibling(child)) {
            MakeInsensitive(child);
            // What the host enables meanwhile is still no target.
            TurnOff(child, "can-target");
        }
        SwallowKeys(window);
        StopSignal(window, "close-request", G_CALLBACK(StopCloseRequest));
    } else {
        MakeInsensitive(window);
        // Keys reach a window that the host enables meanwhile.
        StopSignal(window, "key-press-event", G_CALLBACK(StopEvent));
        StopSignal(window, "delete-event", G_CALLBACK(StopEvent));
    }
    Connect(window, "notify::is-active", G_CALLBACK(OnActiveChanged));
}

// A widget that turns insensitive loses the focus and does not get it back by itself.
void HeldGtkWindows::RememberFocus(GObject* window)
{
    gpointer focus = mpGtk->getFocus(window);
    if (!focus)
        return;
    OnRelease(window, [this, watched = Watch(focus)](GObject* same) {
        if (const ObjectRef widget = watched())
            mpGtk->setFocus(same, widget.get());
    });
}

void HeldGtkWindows::MakeInsensitive(gpointer widget)
{
    if (!TurnOff(widget, "sensitive") || mpGtk->IsVersion4())
        return;
    // A GTK 3 widget that the host enables meanwhile is held by its children.
    const gulong handler =
        g_signal_connect(widget, "notify::sensitive", G_CALLBACK(OnSensitiveChanged), this);
    OnRelease(widget, [handler](GObject* same) {
        if (g_signal_handler_is_connected(same, handler))
            g_signal_handler_disconnect(same, handler);
    });
}

void HeldGtkWindows::HoldChildren(GObject* widget)
{
    if (!mpGtk->getContainerType ||
        !g_type_check_instance_is_a(reinterpret_cast<GTypeInstance*>(widget), mpGtk->getContainerType()))
        return;
    // The internal ones too, such as a title bar of the window's own. They are listed by GLib alone, for no
    // exception may pass through GTK, and kept while the host's handlers run as we go.
    GList* children = nullptr;
    mpGtk->forAll(
        widget,
        [](gpointer child, gpointer list) {
            *static_cast<GList**>(list) = g_list_prepend(*static_cast<GList**>(list), g_object_ref(child));
        },
        &children);
    const std::unique_ptr<GList, void (*)(GList*)> kept(
        children, [](GList* list) { g_list_free_full(list, g_object_unref); });
    for (const GList* item = kept.get(); item; item = item->next)
        MakeInsensitive(item->data);
}

bool HeldGtkWindows::TurnOff(gpointer widget, const char* property)
{
    if (!GetFlag(widget, property))
        return false;
    g_object_set(widget, property, FALSE, nullptr);

    // What the host sets meanwhile is what it wants afterwards.
    const auto changedByHost = std::make_shared<bool>(false);
    OnRelease(widget, [changedByHost, property](GObject* same) {
        if (!*changedByHost)
            g_object_set(same, property, TRUE, nullptr);
    });
    // Its own reference, for GLib drops the handler's data only when the handler goes.
    const std::string signal = std::string("notify::") + property;
    const gulong handler = g_signal_connect_data(
        widget, signal.c_str(), G_CALLBACK(NoteChange), new std::shared_ptr<bool>(changedByHost),
        [](gpointer changed, GClosure*) { delete static_cast<std::shared_ptr<bool>*>(changed); },
        GConnectFlags{});
    OnRelease(widget, [handler](GObject* same) {
        if (g_signal_handler_is_connected(same, handler))
            g_signal_handler_disconnect(same, handler);
    });
    return true;
}

// Shortcuts belong to the window itself, which has to stay sensitive.
void HeldGtkWindows::SwallowKeys(GObject* window)
{
    constexpr int kCapturePhase = 1;

    gpointer controller = mpGtk->newKeyController();
    g_object_set(controller, "propagation-phase", kCapturePhase, nullptr);
    g_signal_connect(controller, "key-pressed", G_CALLBACK(StopKeyPress), nullptr);
    mpGtk->addController(window, controller);
    OnRelease(window, [this, controller](GObject* same) { mpGtk->removeController(same, controller); });
}

void HeldGtkWindows::StopSignal(GObject* window, const char* signal, GCallback stop)
{
    // The host's handlers were connected first, so they would run before ours, and might quit.
    const guint id = g_signal_lookup(signal, G_OBJECT_TYPE(window));
    const auto unblocked = static_cast<GSignalMatchType>(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_UNBLOCKED);
    while (const gulong handler =
               g_signal_handler_find(window, unblocked, id, 0, nullptr, nullptr, nullptr)) {
        g_signal_handler_block(window, handler);
        OnRelease(window, [handler](GObject* same) {
            if (g_signal_handler_is_connected(same, handler))
                g_signal_handler_unblock(same, handler);
        });
    }
    Connect(window, signal, stop);
}

void HeldGtkWindows::Connect(GObject* window, const char* signal, GCallback callback)
{
    const gulong handler = g_signal_connect(window, signal, callback, this);
    OnRelease(window, [handler](GObject* same) {
        if (g_signal_handler_is_connected(same, handler))
            g_signal_handler_disconnect(same, handler);
    });
}

void HeldGtkWindows::OnRelease(gpointer object, std::function<void(GObject*)> undo)
{
    mUndoSteps.emplace_back([watched = Watch(object), undo = std::move(undo)] {
        if (const ObjectRef same = watched())
            undo(same.get());
    });
}

} // namespace Kestrova::Platform
