// What the Qt lines assume: a main window of the host's, and main.
//@file

class MainWindow : public QMainWindow
{
public:
    MainWindow();

protected:
    void closeEvent(QCloseEvent* event) override;
};

//@close-event

MainWindow::MainWindow()
{
    //@constructor
}

int main(int argc, char** argv)
{
    QApplication qtApplication(argc, argv);
    //@main
}
