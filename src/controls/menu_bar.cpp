#include "controls/commands.h"
#include "shell/photo_frame.h"

#include <QApplication>
#include <QMainWindow>
#include <QMenuBar>
#include <tuple>

QString help_text()
{
    QStringList lines{APP_TITLE, QString(), QStringLiteral("단축키 안내"), QString()};
    for (const Command &command : commands())
        if (!command.help_line.isEmpty())
            lines << command.help_line;
    return lines.join(QLatin1Char('\n'));
}

QString about_text()
{
    return QStringList{
        APP_TITLE,
        QString(),
        QStringLiteral("원하는 사진을 데스크톱 액자처럼 표시하는 무료 프로그램입니다."),
        QStringLiteral("F 키로 사진 전체 보기(Fit)와 프레임 채움(Fill)을 전환할 수 있습니다."),
        QString(),
        QStringLiteral("Developed by Tavrelo"),
        WEBSITE,
    }.join(QLatin1Char('\n'));
}

void SebomPhotoFrame::build_menu()
{
    QMenuBar *bar = root->menuBar();
    // The window is black; the menus keep the desktop's own colours.
    // Every role marked as set, or the bar would inherit the window's black.
    QPalette standard = QApplication::palette();
    standard.setResolveMask(~QPalette::ResolveMask(0));
    bar->setPalette(standard);
    bar->setAutoFillBackground(true);
    QMenu *menus[] = {nullptr, bar->addMenu(QStringLiteral("파일")), bar->addMenu(QStringLiteral("보기")),
                      bar->addMenu(QStringLiteral("도움말"))};
    for (const Command &command : commands()) {
        QMenu *menu = menus[int(command.menu)];
        if (!menu)
            continue;
        if (command.separator_before)
            menu->addSeparator();
        const Operation operation = command.operation;
        connect(menu->addAction(command.menu_text), &QAction::triggered, this, [this, operation] {
            if (closing)
                return;
            (this->*operation)();
            flush_to_window_system();
        });
    }
}

void SebomPhotoFrame::show_help()
{
    std::ignore = message(QMessageBox::Information, HELP_TITLE, help_text());
}

void SebomPhotoFrame::show_about()
{
    std::ignore = message(QMessageBox::Information, ABOUT_TITLE, about_text());
}
