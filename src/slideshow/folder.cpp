#include "shell/photo_frame.h"
#include "shell/start_marks.h"
#include "window_system/x_server.h"
#include "slideshow/display_profile.h"
#include "child_processes/folder_dialog.h"
#include "slideshow/photo_list.h"
#include "slideshow/scaling.h"

#include "contract/decoder_protocol.h"
#include "contract/folder_listing.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QMainWindow>
#include <QStandardPaths>
#include <cerrno>
#include <tuple>

inline const QString FOLDER_DIALOG_TITLE = QStringLiteral("액자에 사용할 사진 폴더를 선택하세요");
// The folder dialog could not be shown: why, and at the first start the way
// round it, since nothing was chosen and nothing is saved.
inline const QString FOLDER_DIALOG_FAILED_TEXT = QStringLiteral("사진 폴더 선택 창을 열 수 없습니다.\n\n%1");
inline const QString FOLDER_DIALOG_FAILED_AT_START_TEXT =
    QStringLiteral("사진 폴더 선택 창을 열 수 없어 프로그램을 종료합니다.\n\n%1\n\n"
                   "사진 폴더는 명령줄에서도 지정할 수 있습니다:\nsebom_photo_frame 사진폴더");

// A folder that brought no answer: which one, and why.
static QString unlisted_text(const QString &folder, const QString &why)
{
    return QStringLiteral("cannot list '%1': %2").arg(printable_path(QFile::encodeName(folder)), why);
}

bool SebomPhotoFrame::load_images(const QString &new_folder)
{
    change.failed_in_row = 0;
    // A folder that did not answer is taken as one without photos.
    return list_folder(new_folder, WhenGone::Say);
}

// The stored folder at start-up. One that is gone, is no folder, or did not
// answer leads to the folder dialog without a word, as the user may have
// moved it; one that cannot be read says why first.
bool SebomPhotoFrame::list_stored_folder()
{
    return list_folder(folder, WhenGone::StayQuiet);
}

// Lists a folder's photos into image_files, by a worker; none when it did not
// answer or could not be read. One that cannot be read says why in a box,
// unless it is gone and gone says to stay quiet.
bool SebomPhotoFrame::list_folder(const QString &path, WhenGone gone)
{
    image_files.clear();
    ask_listing(path);
    const std::optional<PhotoListing> listed = await_listing();
    if (closing)
        return false;
    if (!listed)
        return true;
    if (const Failure *unread = failed(*listed)) {
        if (gone == WhenGone::StayQuiet && (unread->code == ENOENT || unread->code == ENOTDIR))
            return true;
        return message(QMessageBox::Critical, APP_TITLE, QStringLiteral("사진 폴더를 읽을 수 없습니다.\n\n") + unread->text);
    }
    image_files = *value_of(*listed);
    return true;
}

// At start-up the folder and the window's size are known from the settings
// before the window is built: the folder is listed, and its first photo read
// and decoded, while the window is built and shown. Nothing is shown or asked
// here; a folder that cannot be listed, or holds no photos, is left to its
// turn, which shows the box.
void SebomPhotoFrame::ask_listing_ahead(const QString &candidate)
{
    if (!candidate.isEmpty())
        ask_listing(candidate);
}

// Once the listing asked for ahead has come (it is looked for as the window
// is shown): its first photo, at the box the window will have.
void SebomPhotoFrame::prepare_first_listed()
{
    decoders.poll();
    const QList<QByteArray> *listed = listing.result ? value_of(*listing.result) : nullptr;
    if (!listed || listed->isEmpty())
        return;
    const QSize content = content_size();
    const QSize box = target_box(content, content);
    const QList<QByteArray> &paths = *listed;
    screen_profile = display_profile();
    prepared.want(photo_key(paths.first(), box));
    // Its neighbours on the other core meanwhile, the one the slideshow
    // moves to first ahead of the other.
    QList<PhotoKey> ahead;
    for (const QByteArray &path : {paths.value(1), paths.last()})
        if (!path.isEmpty() && path != paths.first())
            ahead.append(photo_key(path, box));
    prepared.prepare_also(ahead);
}

// Asks a decoder worker for the folder's photos, unless that folder is
// already asked for or listed; a listing of another folder is given up.
void SebomPhotoFrame::ask_listing(const QString &new_folder)
{
    if (listing.folder == new_folder && (listing.result || listing.job))
        return;
    if (listing.job)
        decoders.give_up(*std::exchange(listing.job, std::nullopt), QFile::encodeName(listing.folder),
                         DecoderProcesses::GiveUp::TimedOut);
    listing.folder = new_folder;
    listing.result.reset();
    listing.since.start();
    const QByteArray request = frame(encode_listing_request(++listing.serial, QFile::encodeName(new_folder)));
    const auto sent = decoders.send(WorkerTask::Listing, request, MAX_LISTING_REPLY_FRAME,
                                    [this](const DecoderProcesses::Outcome &outcome) { receive_listing(outcome); });
    if (const Failure *refused = failed(sent)) {
        listing.result = Failure{unlisted_text(new_folder, refused->text)};
    } else {
        listing.job = *value_of(sent);
    }
}

void SebomPhotoFrame::receive_listing(const DecoderProcesses::Outcome &outcome)
{
    mark_start("listing in");
    listing.job.reset();
    // No answer from the folder: say which folder, and why it went unlisted.
    const auto unlisted = [this](const QString &why) { return Failure{unlisted_text(listing.folder, why)}; };
    if (const Failure *none = failed(outcome)) {
        listing.result = unlisted(none->text);
    } else {
        const Result<ListedNames> checked = check_listing_reply(value_of(outcome)->payload, listing.serial);
        if (const ListedNames *listed = value_of(checked))
            listing.result = photo_listing(QFile::encodeName(listing.folder), *listed);
        else
            listing.result = unlisted(nonsense_text(WorkerTask::Listing, failed(checked)->text));
    }
    if (listing.wait)
        listing.wait->quit();
}

// The listing asked for, once it has come. The window goes on meanwhile:
// it paints, and keys, the menus and the close request work as ever, so a
// share that stopped answering never holds it. Nothing when the folder has
// given no entries for READ_TIMEOUT_MS (its worker is given up; one that
// keeps returning entries is waited for), or when the program is closing.
// The listing is used up.
std::optional<PhotoListing> SebomPhotoFrame::await_listing()
{
    // At start-up keys and the close request are routed only for the wait:
    // the folder dialog that may follow ends the program without saving.
    const bool routed_here = !input_routed;
    if (routed_here) {
        qApp->installEventFilter(this);
        root->installEventFilter(this);
    }
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    // Since the listing was asked for, or its worker last told of more entries.
    const auto quiet = [this] { return listing.job ? decoders.quiet_ms(*listing.job) : listing.since.elapsed(); };
    while (!listing.result && !closing && quiet() < READ_TIMEOUT_MS) {
        deadline.start(int(READ_TIMEOUT_MS - quiet()));
        listing.wait = &loop;
        loop.exec();
        listing.wait = nullptr;
    }
    if (routed_here && !closing) {
        qApp->removeEventFilter(this);
        root->removeEventFilter(this);
    }
    std::optional<PhotoListing> result = std::exchange(listing.result, std::nullopt);
    if (!result && listing.job)
        decoders.give_up(*std::exchange(listing.job, std::nullopt), QFile::encodeName(listing.folder),
                         DecoderProcesses::GiveUp::TimedOut);
    listing.folder.clear();
    if (closing)
        return std::nullopt;
    return result;
}

// The folder dialog over the window, in a process of its own, so that a
// share that stopped answering holds the dialog, never the window. Modal as
// ever: the window paints and its timers run, but takes no input meanwhile.
// A close of the window gives the dialog up and ends the program, at the
// first run without saving, as a cancel would. The folder chosen; none when
// none was, or when the program is closing; or why the dialog could not be
// shown (its program could not start, crashed or was killed).
Result<std::optional<QString>> SebomPhotoFrame::ask_for_folder(FolderAsked asked)
{
    const bool first_run = asked == FolderAsked::AtFirstStart;
    FolderDialogProcess dialog;
    if (const Status started = dialog.start(root->winId(), FOLDER_DIALOG_TITLE, dialog_start_folders(asked), x_connection());
        failed(started))
        return *failed(started);
    QEventLoop loop;
    dialog.on_done = [&loop] { loop.quit(); };
    folder_dialog.wait = &loop;
    folder_dialog.close_asked = false;
    const bool routed_here = !input_routed;
    if (routed_here)
        qApp->installEventFilter(this);
    loop.exec();
    folder_dialog.wait = nullptr;
    if (routed_here)
        qApp->removeEventFilter(this);
    dialog.give_up();
    if (folder_dialog.close_asked && !closing) {
        if (first_run)
            end_at_first_start();
        else
            on_close();
    }
    if (!closing && dialog.state == FolderDialogProcess::State::Failed)
        return Failure{dialog.failure};
    if (closing || dialog.state != FolderDialogProcess::State::Chosen)
        return std::optional<QString>();
    return std::optional<QString>(dialog.folder);
}

// Where the folder dialog opens: in the folder shown now, once there is one,
// else in the user's pictures folder (the XDG one), else in the home folder.
// Which of them is a folder the dialog finds out: a folder on a share gone
// away would hold whoever looked.
QStringList SebomPhotoFrame::dialog_start_folders(FolderAsked asked) const
{
    QStringList folders;
    if (asked == FolderAsked::FromMenu && !folder.isEmpty())
        folders.append(folder);
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (!pictures.isEmpty())
        folders.append(pictures);
    folders.append(QDir::homePath());
    return folders;
}

bool SebomPhotoFrame::select_folder(FolderAsked asked)
{
    const bool first_run = asked == FolderAsked::AtFirstStart;
    // One folder at a time: a second choice while a listing is awaited would
    // pull the first out from under it.
    if (listing.wait)
        return true;
    for (;;) {
        // The dialog is gone before the folder is listed: the listing may
        // take a while, and the window, not a hidden dialog, must have the
        // keys meanwhile.
        const Result<std::optional<QString>> answer = ask_for_folder(asked);
        if (closing)
            return false;
        if (const Failure *failure = failed(answer)) {
            // Said as what it is, not as a choice of no folder.
            if (!message(QMessageBox::Critical, APP_TITLE,
                         first_run ? FOLDER_DIALOG_FAILED_AT_START_TEXT.arg(failure->text)
                                   : FOLDER_DIALOG_FAILED_TEXT.arg(failure->text)))
                return false;
            if (first_run) {
                end_at_first_start();
                return false;
            }
            return true;
        }
        const QString chosen_folder = value_of(answer)->value_or(QString());
        if (chosen_folder.isEmpty()) {
            if (first_run) {
                if (!message(QMessageBox::Information, APP_TITLE,
                             QStringLiteral("사진 폴더가 선택되지 않아 프로그램을 종료합니다.")))
                    return false;
                end_at_first_start();
                return false;
            }
            return true;
        }
        folder = chosen_folder;
        if (!load_images(folder))
            return false;
        if (!image_files.isEmpty()) {
            // Read and decoded while the window system takes the dialog down.
            prepared.want(photo_key(0));
            break;
        }
        if (!message(QMessageBox::Warning, APP_TITLE, NO_PHOTOS_TEXT))
            return false;
        if (!first_run)
            return true;
    }
    index = 0;
    if (!show_image())
        return false;
    save_config();
    return true;
}

// Nothing chosen at the first start: the program ends, without saving, as
// nothing was chosen that is worth keeping.
void SebomPhotoFrame::end_at_first_start()
{
    stop_running();
    root->hide();
}

// The File menu's choice of a folder, once the program runs.
void SebomPhotoFrame::choose_folder()
{
    std::ignore = select_folder(FolderAsked::FromMenu);
}
