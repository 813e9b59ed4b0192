// A Qt 6 Widgets host. The library holds only GTK windows while the server's dialog is open, so this host
// holds its own, with the lines that the host guide gives: it follows the application's is-busy, refuses to
// close and puts off quitting while it is busy, and has the dialog brought forward when the user brings the
// host forward. What happens is printed. On SIGTERM it quits.
// Usage: QtHost SERVER_EXECUTABLE SERVER_NAME

// Before any of Qt's headers: GIO's use `signals` as a name, which Qt defines as a keyword.
#include <gio/gio.h>
#include <glib-unix.h>

#include <Kestrova/SSOClient.h>

#include <QApplication>
#include <QCloseEvent>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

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

// Quitting closes the windows, which refuse while a dialog is open, so a quit waits for the dialog.
void Quit()
{
    if (IsBusy())
        gbQuitAfterDialog = true;
    else
        QApplication::quit();
}

void OnBusyChanged(GApplication*, GParamSpec*, gpointer)
{
    for (QWidget* window : QApplication::topLevelWidgets())
        window->setEnabled(!IsBusy());
    // Once the dialog's call has returned to the main loop.
    if (!IsBusy() && gbQuitAfterDialog)
        QMetaObject::invokeMethod(qApp, &QApplication::quit, Qt::QueuedConnection);
}

class Window final : public QWidget
{
public:
    Window()
    {
        setWindowTitle("KvSSOClient Qt example");
        auto* const layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        mpCounter = AddButton("Count: 0", [this] { CountOne(); });
        AddButton("Log in", [] {
            Say("signing in");
            Say(GetSSOClientFactory()->GetSSOClientUI()->Login() ? "signed in" : "not signed in");
        });
        AddButton("Account settings", [] {
            Say("showing account settings");
            Say(GetSSOClientFactory()->GetSSOClientUI()->ShowAccountSettings() ? "account settings closed"
                                                                               : "no account settings");
        });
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
        auto* const button = new QPushButton(label, this);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        connect(button, &QPushButton::clicked, onClick);
        layout()->addWidget(button);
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

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s SERVER_EXECUTABLE SERVER_NAME\n", argv[0]);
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

    g_unix_signal_add(
        SIGTERM,
        [](gpointer) {
            Say("asked to quit");
            Quit();
            return gboolean(G_SOURCE_CONTINUE);
        },
        nullptr);

    Window window;
    window.show();
    const int status = QApplication::exec();

    factory->GetSSOClientUI()->RemoveObserver(&observer);
    factory->GetSSOClientModule()->UninitializeUI();
    g_object_unref(application);
    return status;
}
