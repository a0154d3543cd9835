#include "shell/photo_frame.h"

#include <QApplication>
#include <QDir>
#include <QMainWindow>
#include <csignal>

int main(int argc, char *argv[])
{
    // A settings save that runs into a file-size limit must fail like any other
    // write, not kill the program.
    std::signal(SIGXFSZ, SIG_IGN);
    QApplication app(argc, argv);
    QMainWindow root;
    SebomPhotoFrame frame(&root, QDir(app_dir()).filePath(CONFIG_FILE));
    if (frame.closing) // the first folder choice was cancelled, or a close came during start-up
        return 0;
    return app.exec();
}
