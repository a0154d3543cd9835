#pragma once
// Runs the application object on Qt's offscreen platform with a settings
// file and a photo folder of the test's own, and answers its modal boxes.

#include "shell/photo_frame.h"
#include "child_processes/folder_dialog.h"
#include "contract/photo_types.h"
#include "support.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QJsonDocument>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QtTest>
#include <functional>
#include <memory>

// What a modal box showed the user.
struct SeenBox {
    QString kind; // "folder dialog", "information", "warning", "critical"
    QString title;
    QString text; // a box's text; the folder a folder dialog opened in
};

// Answers modal boxes in order as they appear: each answer gets the box.
class ModalScript : public QObject
{
public:
    using Answer = std::function<void(QWidget *)>;
    QList<SeenBox> seen;

    explicit ModalScript(QList<Answer> answers) : answers(std::move(answers))
    {
        connect(&poll, &QTimer::timeout, this, [this] { check(); });
        poll.start(5);
    }
    bool done() const { return answers.isEmpty(); }

    static Answer choose(const QString &folder)
    {
        return [folder](QWidget *w) {
            auto *dialog = qobject_cast<QFileDialog *>(w);
            if (!dialog)
                refuse(w); // the test fails at once, not when its time is up
            QVERIFY(dialog);
            // The folder shown is the one chosen (selectFile would name it
            // inside its parent, a selection Qt 6.8 makes only once its file
            // system model has read the parent, on a thread of its own).
            dialog->setDirectory(folder);
            dialog->QDialog::done(QDialog::Accepted);
        };
    }
    static Answer cancel()
    {
        return [](QWidget *w) { qobject_cast<QDialog *>(w)->reject(); };
    }
    static Answer ok()
    {
        return [](QWidget *w) {
            auto *box = qobject_cast<QMessageBox *>(w);
            if (!box)
                refuse(w);
            QVERIFY(box);
            box->button(QMessageBox::Ok)->click();
        };
    }

private:
    // A box or dialog other than the one an answer is for is closed, so
    // that the operation waiting on it goes on and the test reports the
    // mismatch, instead of waiting for the test's time limit.
    static void refuse(QWidget *w)
    {
        if (auto *dialog = qobject_cast<QDialog *>(w))
            dialog->reject();
    }
    void check()
    {
        QWidget *w = QApplication::activeModalWidget();
        if (!w || w == last || answers.isEmpty())
            return;
        last = w;
        if (auto *box = qobject_cast<QMessageBox *>(w)) {
            static const QMap<int, QString> kinds = {{QMessageBox::Information, "information"},
                                                     {QMessageBox::Warning, "warning"},
                                                     {QMessageBox::Critical, "critical"}};
            seen.append({kinds.value(box->icon(), "other"), box->windowTitle(), box->text()});
        } else {
            auto *dialog = qobject_cast<QFileDialog *>(w);
            seen.append({dialog ? "folder dialog" : "other", w->windowTitle(),
                         dialog ? dialog->directory().absolutePath() : QString()});
        }
        answers.takeFirst()(w);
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
        // Modal boxes are answered in this process: the folder dialog too.
        set_folder_dialog_program(QString());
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
