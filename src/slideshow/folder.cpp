#include "shell/photo_frame.h"
#include "slideshow/display_profile.h"
#include "slideshow/photo_list.h"
#include "slideshow/scaling.h"

#include <QFile>
#include <QFileDialog>
#include <QMainWindow>

inline const QString FOLDER_DIALOG_TITLE = QStringLiteral("액자에 사용할 사진 폴더를 선택하세요");

void SebomPhotoFrame::load_images(const QString &new_folder)
{
    image_files.clear();
    failed_in_row = 0;
    const QString listed = std::exchange(listed_ahead, QString());
    PhotoListing listing;
    listing.paths = std::exchange(photos_listed_ahead, {});
    if (listed.isEmpty() || listed != new_folder)
        listing = list_photos(QFile::encodeName(new_folder));
    if (!listing.error.isEmpty()) {
        message(QMessageBox::Critical, APP_TITLE,
                QStringLiteral("사진 폴더를 읽을 수 없습니다.\n\n") + listing.error);
        return;
    }
    image_files = listing.paths;
}

// At start-up the folder and the window's size are known from the settings
// before the window is built: the folder is listed and its first photo read
// and decoded while the window is built and shown. Nothing is shown or asked
// here; a folder that cannot be listed, or holds no photos, is left to its
// turn, which shows the box.
void SebomPhotoFrame::list_ahead(const QString &candidate)
{
    if (candidate.isEmpty())
        return;
    PhotoListing listing = list_photos(QFile::encodeName(candidate));
    if (!listing.error.isEmpty() || listing.paths.isEmpty())
        return;
    listed_ahead = candidate;
    photos_listed_ahead = listing.paths;
    // The photo area will fill the content area.
    const QSize content = content_size();
    screen_profile = display_profile();
    prepared.want(photo_key(photos_listed_ahead.first(), target_box(content, content)));
}

void SebomPhotoFrame::select_folder(bool first_run)
{
    for (;;) {
        QFileDialog dialog(root, FOLDER_DIALOG_TITLE);
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly);
        bool chosen = dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty();
        if (closing)
            return;
        if (!chosen) {
            if (first_run) {
                message(QMessageBox::Information, APP_TITLE,
                        QStringLiteral("사진 폴더가 선택되지 않아 프로그램을 종료합니다."));
                // Ends without saving: nothing was chosen that is worth keeping.
                stop_running();
                root->hide();
            }
            return;
        }
        folder = dialog.selectedFiles().first();
        load_images(folder);
        if (closing)
            return;
        if (!image_files.isEmpty()) {
            // Read and decoded while the dialog is taken down.
            prepared.want(photo_key(0));
            break;
        }
        message(QMessageBox::Warning, APP_TITLE, NO_PHOTOS_TEXT);
        if (closing || !first_run)
            return;
    }
    index = 0;
    show_image();
    if (closing)
        return;
    save_config();
}
