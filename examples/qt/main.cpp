// A Qt 6 Widgets host. The library holds only GTK windows while the server's dialog is open, so this host
// holds its own, with the lines that the host guide gives: it follows the application's is-busy, giving each
// window back the state it had, refuses to close and puts off quitting while it is busy, and has the dialog
// brought forward when the user brings the host forward. What happens is printed. Its menu's Quit, SIGTERM
// and SIGINT quit it.
// Usage: QtHost SERVER_EXECUTABLE SERVER_NAME [--disabled-window] [--settings-after-login]
//   --disabled-window       also shows a second window, which the host has disabled for reasons of its own
//   --settings-after-login  shows the account settings as soon as a login has ended

// Before any of Qt's headers: GIO's use `signals` as a name, which Qt defines as a keyword.
#include <gio/gio.h>
#include <glib-unix.h>

#include <Kestrova/SSOClient.h>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QMainWindow>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>

namespace {

void Say(const std::string& line)
{
    std::puts(line.c_str());
    std::fflush(stdout);
}

struct Observer final : Kestrova::WebServicesUI::IWebServicesUIObserver
{
    void OnLoggedIn() override { Say("event: logged in"); }
    void OnLoggedOut() override { Say("event: logged out"); }
    void OnAccountCreated() override { Say("event: account created"); }
    void OnTokenRefreshed() override { Say("event: token refreshed"); }
    void OnLoginDialogTimeout() override { Say("event: login dialog timed out"); }
};

// True while the library holds the host for a dialog.
bool IsBusy()
{
    return g_application_get_is_busy(g_application_get_default());
}

bool gbQuitAfterDialog = false;

// Qt quits by closing the windows, and gives the quit up when one refuses, as each does while a dialog is
// open: so a quit asked for meanwhile waits here for the dialog. Call this wherever the host would call
// QApplication::quit().
void Quit()
{
    if (IsBusy())
        gbQuitAfterDialog = true;
    else
        QApplication::quit();
}

// The windows that a dialog has disabled, and that its end enables again.
QList<QPointer<QWidget>> gHeldWindows;

void OnBusyChanged(GApplication*, GParamSpec*, gpointer)
{
    if (IsBusy()) {
        // Only those that are enabled: one that the host has disabled for reasons of its own stays so.
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (window->isEnabled()) {
                window->setEnabled(false);
                gHeldWindows.append(window);
            }
        }
        return;
    }
    // Those that the host has destroyed meanwhile are null.
    for (const QPointer<QWidget>& window : std::exchange(gHeldWindows, {})) {
        if (window)
            window->setEnabled(true);
    }
    // Once the dialog's call has returned to the main loop. Another dialog may have begun by then: the quit
    // waits for that one too.
    if (gbQuitAfterDialog) {
        QMetaObject::invokeMethod(
            qApp,
            [] {
                gbQuitAfterDialog = false;
                Quit();
            },
            Qt::QueuedConnection);
    }
}

gboolean OnQuitSignal(gpointer)
{
    Say("asked to quit");
    Quit();
    return G_SOURCE_CONTINUE;
}

void ShowAccountSettings()
{
    Say("showing account settings");
    Say(GetSSOClientFactory()->GetSSOClientUI()->ShowAccountSettings() ? "account settings closed"
                                                                       : "no account settings");
}

class Window final : public QMainWindow
{
public:
    explicit Window(bool settingsAfterLogin)
    {
        setWindowTitle("KvSSOClient Qt example");
        // Its menu's Quit, like every other quit, goes through Quit().
        QAction* const quit = menuBar()->addMenu("&File")->addAction("&Quit");
        quit->setShortcut(QKeySequence::Quit);
        connect(quit, &QAction::triggered, Quit);

        setCentralWidget(new QWidget);
        auto* const layout = new QVBoxLayout(centralWidget());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        mpCounter = AddButton("Count: 0", [this] { CountOne(); });
        AddButton("Log in", [settingsAfterLogin] {
            Say("signing in");
            Say(GetSSOClientFactory()->GetSSOClientUI()->Login() ? "signed in" : "not signed in");
            if (settingsAfterLogin)
                ShowAccountSettings();
        });
        AddButton("Account settings", ShowAccountSettings);
        AddButton("Log out", [] {
            Say(GetSSOClientFactory()->GetSSOClientUI()->Logout() ? "signed out" : "not signed out");
        });
        resize(300, 240);
    }

protected:
    void closeEvent(QCloseEvent* event) override
    {
        if (IsBusy())
            return event->ignore();
        Say("closing");
    }

private:
    QPushButton* AddButton(const char* label, const std::function<void()>& onClick)
    {
        auto* const button = new QPushButton(label);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        connect(button, &QPushButton::clicked, onClick);
        centralWidget()->layout()->addWidget(button);
        return button;
    }

    void CountOne()
    {
        Say("count " + std::to_string(++mnCount));
        mpCounter->setText(QString("Count: %1").arg(mnCount));
    }

    QPushButton* mpCounter = nullptr;
    int mnCount = 0;
};

// A window that the host keeps disabled for reasons of its own, and that a dialog must leave so.
class DisabledWindow final : public QPushButton
{
public:
    DisabledWindow() : QPushButton("Disabled by the host")
    {
        setWindowTitle("Disabled by the host");
        connect(this, &QPushButton::clicked, [] { Say("disabled window clicked"); });
        setEnabled(false);
        resize(300, 100);
    }

protected:
    void closeEvent(QCloseEvent* event) override
    {
        if (IsBusy())
            return event->ignore();
    }
};

} // namespace

int main(int argc, char** argv)
{
    const std::set<std::string> known = {"--disabled-window", "--settings-after-login"};
    const std::set<std::string> options(argv + std::min(argc, 3), argv + argc);
    if (argc < 3 || !std::includes(known.begin(), known.end(), options.begin(), options.end())) {
        std::fprintf(stderr,
                     "usage: %s SERVER_EXECUTABLE SERVER_NAME [--disabled-window] [--settings-after-login]\n",
                     argv[0]);
        return 2;
    }
    const std::filesystem::path server = std::filesystem::absolute(argv[1]);
    const std::string serverName = argv[2];
    int qtArgc = 1;
    QApplication qtApplication(qtArgc, argv);

    const auto factory = GetSSOClientFactory();
    factory->GetSSOServerManager()->SetSSOServerAppPath(server.parent_path().wstring().c_str(),
                                                        server.wstring().c_str());
    factory->GetSSOServerManager()->SetSSOServerName(serverName.c_str());
    factory->GetSSOClientModule()->InitializeUI(false, false);
    Observer observer;
    factory->GetSSOClientUI()->AddObserver(&observer);

    // The first GApplication becomes the default one, through which the library holds the host. Only a
    // registered one can be marked busy.
    GApplication* const application = g_application_new(nullptr, G_APPLICATION_NON_UNIQUE);
    g_application_register(application, nullptr, nullptr);
    g_signal_connect(application, "notify::is-busy", G_CALLBACK(OnBusyChanged), nullptr);
    // During a dialog the library listens to "activate", and brings the dialog forward.
    QObject::connect(&qtApplication, &QGuiApplication::applicationStateChanged,
                     [](Qt::ApplicationState state) {
                         Say(state == Qt::ApplicationActive ? "active" : "inactive");
                         if (state == Qt::ApplicationActive && IsBusy())
                             g_application_activate(g_application_get_default());
                     });
    // GLib runs these on the main thread, also while a dialog is open.
    g_unix_signal_add(SIGTERM, OnQuitSignal, nullptr);
    g_unix_signal_add(SIGINT, OnQuitSignal, nullptr);

    // Shown first, and without taking the focus, so that the main window is the active one.
    std::optional<DisabledWindow> disabledWindow;
    if (options.count("--disabled-window") != 0) {
        disabledWindow.emplace();
        disabledWindow->setAttribute(Qt::WA_ShowWithoutActivating);
        disabledWindow->move(400, 300);
        disabledWindow->show();
    }
    Window window(options.count("--settings-after-login") != 0);
    window.show();
    const int status = QApplication::exec();

    factory->GetSSOClientUI()->RemoveObserver(&observer);
    factory->GetSSOClientModule()->UninitializeUI();
    g_object_unref(application);
    return status;
}
