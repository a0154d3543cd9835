// Start-up: the window built, the settings taken in, the folder settled and
// the first photo shown; and the end of the program.

#include "shell/photo_frame.h"
#include "shell/start_marks.h"
#include "slideshow/scaling.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QLabel>
#include <QLayout>
#include <QMainWindow>

QString app_dir()
{
    return QCoreApplication::applicationDirPath();
}

static void paint_black(QWidget *widget)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, Qt::black);
    palette.setColor(QPalette::WindowText, Qt::white);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

SebomPhotoFrame::SebomPhotoFrame(QMainWindow *root_window, const QString &settings_path,
                                 const StartOptions &options)
    : root(root_window), config_path(settings_path), make_config_folder(options.make_config_folder)
{
    // The decoder process starts while the window is being set up.
    decoders.warm_up();
    slide_timer.setSingleShot(true);
    connect(&slide_timer, &QTimer::timeout, this, [this] { auto_slide(); });
    clock_timer.setSingleShot(true);
    connect(&clock_timer, &QTimer::timeout, this, [this] { update_clock(); });
    connect(&toggle_watch, &QTimer::timeout, this, [this] { keep_toggled_place(); });

    root->setWindowTitle(APP_TITLE);
    paint_black(root);
    set_content_size({500, 700});

    config = load_config();
    const StoredSettings stored = settings_from_map(config);
    take_stored_settings(stored);
    ask_listing_ahead(options.folder.isEmpty() ? folder : options.folder);

    root->setWindowFlag(Qt::WindowStaysOnTopHint, topmost);
    root->setWindowFlag(Qt::FramelessWindowHint, borderless);

    // The menu bar lies outside the content area: keep the content at its size.
    QSize content = content_size();
    build_menu();

    label = new QLabel;
    label->setAlignment(Qt::AlignCenter);
    label->setMinimumSize(MIN_CONTENT_SIZE);
    // The photo must never push the window bigger.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    paint_black(label);
    root->setCentralWidget(label);
    clock_label = new QLabel(label);
    QFont clock_font;
    // "Malgun Gothic" on Windows; elsewhere a Korean font of the same kind.
    clock_font.setFamilies({QStringLiteral("맑은 고딕"), QStringLiteral("Malgun Gothic"),
                            QStringLiteral("Noto Sans CJK KR"), QStringLiteral("NanumGothic")});
    clock_font.setPointSize(12);
    clock_label->setFont(clock_font);
    paint_black(clock_label);
    set_content_size(content);
    place_clock();
    take_opacity_route();
    set_opacity(base_opacity());
    label->installEventFilter(this);
    clock_label->installEventFilter(this);

    mark_start("window built");
    prepare_first_listed();
    // The native window made now, to settle its type before it is first mapped.
    root->winId();
    keep_window_type_plain();
    // Shown now, so that the folder dialog has its window behind it and the
    // first photo is scaled to the real window, not to a placeholder size.
    root->show();
    if (root->layout())
        root->layout()->activate();
    mark_start("window shown");

    if (!options.folder.isEmpty()) {
        if (!open_start_folder(options.folder))
            return;
        if (!image_files.isEmpty())
            save_config();
    }
    if (image_files.isEmpty() && !folder.isEmpty() && !list_stored_folder())
        return;
    if (image_files.isEmpty() && !select_folder(FolderAsked::AtFirstStart))
        return;

    bind_keys();
    root->installEventFilter(this); // the window system's close request
    input_routed = true;
    // An arrow pressed while the folder was being listed moves from the first photo.
    if (const int step = std::exchange(listing.early_step, 0))
        step_index(step);

    if (!show_image())
        return;
    update_clock();
    if (!start_ticking())
        return;
    if (stored.show_help_on_start)
        QTimer::singleShot(300, this, [this] {
            if (!closing)
                show_help(); // a command, as from the menu
        });
}

// The command line's folder, taken as the File menu takes a chosen one: listed,
// and the same boxes when it cannot be read or holds no photos. Then the
// stored folder stays, and start-up goes on with it as usual.
bool SebomPhotoFrame::open_start_folder(const QString &path)
{
    if (!load_images(path))
        return false;
    if (image_files.isEmpty())
        return message(QMessageBox::Warning, APP_TITLE, NO_PHOTOS_TEXT);
    folder = path;
    index = 0;
    return true;
}

void SebomPhotoFrame::on_close()
{
    if (closing)
        return;
    save_config();
    stop_running();
    root->close();
}

void SebomPhotoFrame::stop_running()
{
    closing = true;
    slide_timer.stop();
    clock_timer.stop();
    toggle_watch.stop();
    // Whatever the window was waiting for, nobody waits for it now.
    if (listing.wait)
        listing.wait->quit();
    if (folder_dialog.wait)
        folder_dialog.wait->quit();
}

void SebomPhotoFrame::set_status(const QString &text)
{
    root->setWindowTitle(APP_TITLE + QStringLiteral(" - ") + text);
}

bool SebomPhotoFrame::message(QMessageBox::Icon icon, const QString &title, const QString &text)
{
    QMessageBox box(icon, title, text, QMessageBox::Ok, root);
    box.exec();
    return !closing;
}
