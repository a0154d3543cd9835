#pragma once
// Runs the application object on Qt's offscreen platform with a settings
// file and a photo folder of the test's own, and answers its modal boxes and
// its folder dialog.

#include "shell/photo_frame.h"
#include "child_processes/folder_dialog.h"
#include "contract/photo_types.h"
#include "support.h"

#include <QAbstractButton>
#include <QApplication>
#include <QJsonDocument>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QtTest>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <unistd.h>

// What a modal box showed the user.
struct SeenBox {
    QString kind; // "folder dialog", "information", "warning", "critical"
    QString title;
    QString text; // a box's text; the folder a folder dialog opened in
    QStringList start_folders = {}; // the folders a folder dialog was given to open in, in order
};

// The folder dialog's program for these tests (tests/tools/scripted_folder_dialog.cpp):
// it says what it was asked in this folder and waits there for ModalScript's answer.
inline QString scripted_dialog_folder()
{
    static const QTemporaryDir folder;
    static const bool told = qputenv("SEBOM_SCRIPTED_DIALOG", QFile::encodeName(folder.path()));
    Q_UNUSED(told);
    return folder.path();
}

inline void use_scripted_folder_dialog()
{
    scripted_dialog_folder();
    set_folder_dialog_program(QStringLiteral(SCRIPTED_FOLDER_DIALOG));
}

// Answers modal boxes in order as they appear, and the folder dialog of the
// scripted dialog program among them: each answer gets what is shown.
class ModalScript : public QObject
{
public:
    // A box of this process, or the folder dialog, whose program waits for
    // its answer on a named pipe.
    struct Shown {
        QWidget *box = nullptr; // null for the folder dialog
        int answer_pipe = -1;   // the folder dialog's, open for writing

        // Gives the folder dialog its answer: "chosen PATH" or "cancelled".
        void answer(const QByteArray &record) const
        {
            QCOMPARE(::write(answer_pipe, record.constData(), size_t(record.size())), ssize_t(record.size()));
        }
    };
    using Answer = std::function<void(const Shown &)>;
    QList<SeenBox> seen;

    explicit ModalScript(QList<Answer> answers) : answers(std::move(answers))
    {
        connect(&poll, &QTimer::timeout, this, [this] { check(); });
        poll.start(5);
    }
    bool done() const { return answers.isEmpty(); }

    static Answer choose(const QString &folder)
    {
        return [folder](const Shown &shown) {
            if (shown.box)
                refuse(shown); // the test fails at once, not when its time is up
            QVERIFY2(!shown.box, "a box came where the folder dialog was to");
            shown.answer("chosen " + QFile::encodeName(folder));
        };
    }
    static Answer cancel()
    {
        return [](const Shown &shown) {
            if (shown.box)
                qobject_cast<QDialog *>(shown.box)->reject();
            else
                shown.answer("cancelled");
        };
    }
    static Answer ok()
    {
        return [](const Shown &shown) {
            auto *box = qobject_cast<QMessageBox *>(shown.box);
            if (!box)
                refuse(shown);
            QVERIFY2(box, "the folder dialog or another window came where a message box was to");
            box->button(QMessageBox::Ok)->click();
        };
    }

private:
    // A box or dialog other than the one an answer is for is closed, so
    // that the operation waiting on it goes on and the test reports the
    // mismatch, instead of waiting for the test's time limit.
    static void refuse(const Shown &shown)
    {
        if (!shown.box)
            shown.answer("cancelled");
        else if (auto *dialog = qobject_cast<QDialog *>(shown.box))
            dialog->reject();
    }
    void check()
    {
        if (answers.isEmpty())
            return;
        if (check_folder_dialog())
            return;
        QWidget *w = QApplication::activeModalWidget();
        if (!w || w == last)
            return;
        last = w;
        if (auto *box = qobject_cast<QMessageBox *>(w)) {
            static const QMap<int, QString> kinds = {{QMessageBox::Information, "information"},
                                                     {QMessageBox::Warning, "warning"},
                                                     {QMessageBox::Critical, "critical"}};
            seen.append({kinds.value(box->icon(), "other"), box->windowTitle(), box->text()});
        } else {
            seen.append({"other", w->windowTitle(), QString()});
        }
        answers.takeFirst()({.box = w});
    }
    // The folder dialog's program has said what it was asked: title, the
    // folder it opened in, the folders it was given. Whether it had.
    bool check_folder_dialog()
    {
        const QDir talk(scripted_dialog_folder());
        for (const QString &name : talk.entryList({QStringLiteral("asked.*")}, QDir::Files)) {
            const QString asked = talk.filePath(name);
            QList<QByteArray> lines = read_file(asked).split('\n');
            QFile::remove(asked);
            // The pipe has no reader when the dialog's process is gone: given
            // up by the window, it is no dialog shown.
            const QByteArray pipe = QFile::encodeName(talk.filePath(QStringLiteral("answer.") + name.section('.', 1)));
            const int fd = ::open(pipe.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) {
                ::unlink(pipe.constData());
                continue;
            }
            lines.removeLast(); // after the last line's end
            QStringList start_folders;
            for (const QByteArray &line : lines.mid(2))
                start_folders.append(QFile::decodeName(line));
            seen.append({"folder dialog", QString::fromUtf8(lines.value(0)), QFile::decodeName(lines.value(1)),
                         start_folders});
            answers.takeFirst()({.answer_pipe = fd});
            // Its end: the dialog's program reads up to here.
            ::close(fd);
            return true;
        }
        return false;
    }
    QList<Answer> answers;
    QPointer<QWidget> last;
    QTimer poll;
};

// The offscreen platform cannot show opacity or size hints and says so at every
// step of a fade; keep those lines out of the test log.
inline void quiet_offscreen_warnings()
{
    static QtMessageHandler previous = nullptr;
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &context, const QString &msg) {
        if (!msg.startsWith(QLatin1String("This plugin does not support")))
            previous(type, context, msg);
    });
}

class FrameFixture
{
public:
    QTemporaryDir dir;
    std::unique_ptr<QMainWindow> root;
    std::unique_ptr<SebomPhotoFrame> frame;

    FrameFixture()
    {
        quiet_offscreen_warnings();
        set_photo_decoder_program(QStringLiteral(SEBOM_DECODER));
        // The folder dialog's program says what it was asked, and answers as the test's script says.
        use_scripted_folder_dialog();
        QDir(dir.path()).mkdir(QStringLiteral("photos"));
    }
    ~FrameFixture() { stop(); }

    QString photos() const { return dir.filePath(QStringLiteral("photos")); }
    QString config_path() const { return dir.filePath(CONFIG_FILE); }
    QByteArray config_bytes() const { return read_file(config_path()); }
    QJsonObject saved() const { return QJsonDocument::fromJson(config_bytes()).object(); }

    // Photos of distinct solid colours, named in order.
    void add_photos(const QStringList &names, QSize size = {300, 200})
    {
        for (int i = 0; i < names.size(); ++i)
            QVERIFY(save_picture(solid_picture(size.width(), size.height(), colour(i)), photo(names[i])));
    }
    QString photo(const QString &name) const { return QDir(photos()).filePath(name); }
    static QColor colour(int i) { return QColor::fromHsv((i * 70) % 360, 255, 230); }

    // A settings file for a quiet start: the stored folder, no help box.
    void write_config(QJsonObject extra = {})
    {
        QJsonObject o{{"last_folder", photos()}, {"show_help_on_start", false}};
        for (auto it = extra.begin(); it != extra.end(); ++it)
            o.insert(it.key(), it.value());
        write_file(config_path(), QJsonDocument(o).toJson());
    }

    SebomPhotoFrame *start()
    {
        root = std::make_unique<QMainWindow>();
        frame = std::make_unique<SebomPhotoFrame>(root.get(), config_path());
        return frame.get();
    }
    void stop()
    {
        frame.reset();
        root.reset();
    }

    // The colour at the centre of what the photo area shows.
    QColor shown_colour() const
    {
        QImage img = frame->label->pixmap().toImage();
        return img.isNull() ? QColor() : img.pixelColor(img.width() / 2, img.height() / 2);
    }
};

inline bool same_colour(QColor a, QColor b, int tolerance = 16)
{
    return a.isValid() && std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
           && std::abs(a.blue() - b.blue()) <= tolerance;
}
