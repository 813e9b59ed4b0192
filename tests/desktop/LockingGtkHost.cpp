// A GTK 3 or GTK 4 host with a state of its own in what the library holds during a dialog: it locks its
// window (GTK 3) or its window's content (GTK 4) when it hears that the user has logged out, and unlocks it
// when it hears that they have logged in. What happens is printed, and so is each time its window becomes the
// active one or stops being it. Usage: LockingGtk3Host|LockingGtk4Host SERVER_EXECUTABLE SERVER_NAME

#include <Kestrova/SSOClient.h>

#include <gtk/gtk.h>

#include <cstdio>
#include <filesystem>

namespace {

GtkWidget* gpWindow = nullptr;

void Say(const char* line)
{
    std::puts(line);
    std::fflush(stdout);
}

// What the library makes insensitive during a dialog.
GtkWidget* Lockable()
{
#if GTK_MAJOR_VERSION >= 4
    return gtk_window_get_child(GTK_WINDOW(gpWindow));
#else
    return gpWindow;
#endif
}

void SetLocked(bool locked)
{
    if (gpWindow)
        gtk_widget_set_sensitive(Lockable(), !locked);
}

struct Observer final : Kestrova::WebServicesUI::IWebServicesUIObserver
{
    void OnLoggedIn() override
    {
        SetLocked(false);
        Say("event: logged in");
    }
    void OnLoggedOut() override
    {
        SetLocked(true);
        Say("event: logged out");
    }
    void OnAccountCreated() override {}
    void OnTokenRefreshed() override {}
    void OnLoginDialogTimeout() override {}
};

void OnSignIn()
{
    Say("signing in");
    Say(GetSSOClientFactory()->GetSSOClientUI()->Login() ? "signed in" : "not signed in");
}

void OnWork()
{
    Say("working");
}

void OnActiveChanged(GtkWindow* window)
{
    Say(gtk_window_is_active(window) ? "active" : "inactive");
}

GtkWidget* MakeButton(const char* label, void (*onClick)())
{
    GtkWidget* const button = gtk_button_new_with_label(label);
    g_object_set(button, "hexpand", TRUE, "vexpand", TRUE, nullptr);
    g_signal_connect(button, "clicked", onClick, nullptr);
    return button;
}

void OnActivate(GtkApplication* application)
{
    // Its shortcut, F5, belongs to the window, as a shortcut does.
    GSimpleAction* const work = g_simple_action_new("work", nullptr);
    g_signal_connect_swapped(work, "activate", G_CALLBACK(OnWork), nullptr);
    g_action_map_add_action(G_ACTION_MAP(application), G_ACTION(work));
    g_object_unref(work);
    const char* const keys[] = {"F5", nullptr};
    gtk_application_set_accels_for_action(application, "app.work", keys);

    GtkWidget* const grid = gtk_grid_new();
    gtk_grid_attach(GTK_GRID(grid), MakeButton("Work", OnWork), 0, 0, 1, 1);
    gtk_grid_attach(GTK_GRID(grid), MakeButton("Sign in", OnSignIn), 0, 1, 1, 1);

    gpWindow = gtk_application_window_new(application);
    // Events may still come once the window is gone.
    g_object_add_weak_pointer(G_OBJECT(gpWindow), reinterpret_cast<gpointer*>(&gpWindow));
    g_object_set(gpWindow, "title", "KvSSOClient locking host", "default-width", 300, "default-height", 200,
                 "child", grid, nullptr);
    g_signal_connect(gpWindow, "notify::is-active", G_CALLBACK(OnActiveChanged), nullptr);
#if GTK_MAJOR_VERSION < 4
    gtk_widget_show_all(grid);
#endif
    gtk_window_present(GTK_WINDOW(gpWindow));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s SERVER_EXECUTABLE SERVER_NAME\n", argv[0]);
        return 2;
    }

    const auto factory = GetSSOClientFactory();
    const std::filesystem::path server = std::filesystem::absolute(argv[1]);
    factory->GetSSOServerManager()->SetSSOServerAppPath(server.parent_path().wstring().c_str(),
                                                        server.wstring().c_str());
    factory->GetSSOServerManager()->SetSSOServerName(argv[2]);
    factory->GetSSOClientModule()->InitializeUI(false, false);
    Observer observer;
    factory->GetSSOClientUI()->AddObserver(&observer);

    GtkApplication* const application = gtk_application_new(nullptr, G_APPLICATION_NON_UNIQUE);
    g_signal_connect(application, "activate", G_CALLBACK(OnActivate), nullptr);
    const int status = g_application_run(G_APPLICATION(application), 0, nullptr);
    g_object_unref(application);

    factory->GetSSOClientUI()->RemoveObserver(&observer);
    factory->GetSSOClientModule()->UninitializeUI();
    return status;
}
