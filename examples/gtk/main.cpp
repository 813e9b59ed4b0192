// A GTK 3 or GTK 4 host. The library delivers events through GTK's own main loop, and holds the window while
// the server's login dialog is open. The host uses the library from its application's startup to its
// shutdown, which a second instance of a unique application never reaches. It quits through
// g_application_quit, which a dialog puts off until its end: from its Quit shortcut, Ctrl+Q, and on SIGTERM
// and SIGINT. What happens is printed.
// Usage: Gtk3Host|Gtk4Host SERVER_EXECUTABLE SERVER_NAME

#include <Kestrova/SSOClient.h>

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>

namespace {

std::filesystem::path gServer;
const char* gpServerName = nullptr;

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

void AddShortcut(GtkApplication* application, const char* name, const char* key, GCallback onActivate)
{
    GSimpleAction* const action = g_simple_action_new(name, nullptr);
    g_signal_connect_swapped(action, "activate", onActivate, application);
    g_action_map_add_action(G_ACTION_MAP(application), G_ACTION(action));
    g_object_unref(action);

    const std::string detailed = std::string("app.") + name;
    const char* const keys[] = {key, nullptr};
    gtk_application_set_accels_for_action(application, detailed.c_str(), keys);
}

gboolean OnQuitSignal(gpointer application)
{
    Say("asked to quit");
    g_application_quit(G_APPLICATION(application));
    return G_SOURCE_CONTINUE;
}

Observer gObserver;

// Not before g_application_run: there, another instance of a unique application would connect to the server
// for nothing, as it only hands its work to the first one and ends.
void OnStartup(GtkApplication* application)
{
    const auto factory = GetSSOClientFactory();
    factory->GetSSOServerManager()->SetSSOServerAppPath(gServer.parent_path().wstring().c_str(),
                                                        gServer.wstring().c_str());
    factory->GetSSOServerManager()->SetSSOServerName(gpServerName);
    factory->GetSSOClientModule()->InitializeUI(false, false);
    factory->GetSSOClientUI()->AddObserver(&gObserver);

    // GLib calls these on the main thread, also while a dialog is open.
    g_unix_signal_add(SIGTERM, OnQuitSignal, application);
    g_unix_signal_add(SIGINT, OnQuitSignal, application);
}

void OnShutdown()
{
    const auto factory = GetSSOClientFactory();
    factory->GetSSOClientUI()->RemoveObserver(&gObserver);
    factory->GetSSOClientModule()->UninitializeUI();
}

void OnActivate(GtkApplication* application)
{
    AddShortcut(application, "work", "F5", G_CALLBACK(OnWork));
    AddShortcut(application, "quit", "<Control>q", G_CALLBACK(g_application_quit));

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

    gServer = std::filesystem::absolute(argv[1]);
    gpServerName = argv[2];

    GtkApplication* const application = gtk_application_new(nullptr, G_APPLICATION_NON_UNIQUE);
    g_signal_connect(application, "startup", G_CALLBACK(OnStartup), nullptr);
    g_signal_connect(application, "shutdown", G_CALLBACK(OnShutdown), nullptr);
    g_signal_connect(application, "activate", G_CALLBACK(OnActivate), nullptr);
    const int status = g_application_run(G_APPLICATION(application), 0, nullptr);
    g_object_unref(application);
    return status;
}
