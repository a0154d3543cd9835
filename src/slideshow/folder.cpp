#include "shell/photo_frame.h"
#include "slideshow/photo_list.h"

#include <QFile>
#include <QFileDialog>
#include <QMainWindow>

inline const QString FOLDER_DIALOG_TITLE = QStringLiteral("액자에 사용할 사진 폴더를 선택하세요");

void SebomPhotoFrame::load_images(const QString &new_folder)
{
    image_files.clear();
    failed_in_row = 0;
    PhotoListing listing = list_photos(QFile::encodeName(new_folder));
    if (!listing.error.isEmpty()) {
        message(QMessageBox::Critical, APP_TITLE,
                QStringLiteral("사진 폴더를 읽을 수 없습니다.\n\n") + listing.error);
        return;
    }
    image_files = listing.paths;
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
        if (!image_files.isEmpty())
            break;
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
