// A GTK 3 or GTK 4 host. It does nothing special: the library delivers events through GTK's own main loop,
// and holds the window while the server's login dialog is open. What happens is printed.
// Usage: Gtk3Host|Gtk4Host SERVER_EXECUTABLE SERVER_NAME

#include <Kestrova/SSOClient.h>

#include <gtk/gtk.h>

#include <cstdio>
#include <filesystem>

namespace {

void Say(const char* line)
{
    std::puts(line);
    std::fflush(stdout);
}

struct Observer final : Kestrova::WebServicesUI::IWebServicesUIObserver
{
    void OnLoggedIn() override { Say("event: logged in"); }
    void OnLoggedOut() override { Say("event: logged out"); }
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

gboolean OnClose()
{
    Say("closing");
    return FALSE;
}

GtkWidget* MakeButton(const char* label, void (*onClick)())
{
    GtkWidget* const button = gtk_button_new_with_label(label);
    g_object_set(button, "hexpand", TRUE, "vexpand", TRUE, nullptr);
    g_signal_connect(button, "clicked", onClick, nullptr);
    return button;
}

void AddWorkShortcut(GtkApplication* application)
{
    GSimpleAction* const action = g_simple_action_new("work", nullptr);
    g_signal_connect(action, "activate", OnWork, nullptr);
    g_action_map_add_action(G_ACTION_MAP(application), G_ACTION(action));
    g_object_unref(action);

    const char* const keys[] = {"F5", nullptr};
    gtk_application_set_accels_for_action(application, "app.work", keys);
}

void OnActivate(GtkApplication* application)
{
    AddWorkShortcut(application);

    GtkWidget* const grid = gtk_grid_new();
    gtk_grid_attach(GTK_GRID(grid), MakeButton("Work", OnWork), 0, 0, 1, 1);
    gtk_grid_attach(GTK_GRID(grid), MakeButton("Sign in", OnSignIn), 0, 1, 1, 1);

    GtkWidget* const window = gtk_application_window_new(application);
    g_object_set(window, "title", "KvSSOClient example", "default-width", 300, "default-height", 200, "child",
                 grid, nullptr);
#if GTK_MAJOR_VERSION >= 4
    g_signal_connect(window, "close-request", G_CALLBACK(OnClose), nullptr);
#else
    g_signal_connect(window, "delete-event", G_CALLBACK(OnClose), nullptr);
    gtk_widget_show_all(grid);
#endif
    gtk_window_present(GTK_WINDOW(window));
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

    factory->GetSSOClientModule()->UninitializeUI();
    return status;
}
