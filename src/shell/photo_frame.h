#pragma once
// The application object: it owns the window, its two labels, the photo list
// and every setting, and has one member function per user command.

#include "shell/app_info.h"
#include "shell/output_lines.h"
#include "contract/photo_formats.h"
#include "shell/settings.h"
#include "slideshow/photo_change.h"
#include "slideshow/photo_list.h"
#include "slideshow/prepared_photos.h"

#include <QElapsedTimer>
#include <QImage>
#include <QJsonObject>
#include <QList>
#include <QMessageBox>
#include <QPixmap>
#include <QRect>
#include <QTimer>
#include <optional>

class QEventLoop;
class QGraphicsOpacityEffect;
class QLabel;
class QMainWindow;
class QMouseEvent;

// The directory that holds the program's executable.
QString app_dir();

// The slideshow tick never comes sooner than this, whatever the stored interval.
inline constexpr int MIN_TICK_MS = 100;

// How long after a change of frame the window manager's own placing of the
// window is taken for its answer to that change, and put right: it answers
// within a moment, even on a busy machine, and a change later than this is
// the person's (an edge dragged).
inline constexpr int TOGGLE_SETTLE_MS = 3000;
// How often the window's place is looked at meanwhile, and the least time
// between two requests to put it back: the window manager may answer in
// steps, some before it has heard the request already made.
inline constexpr int TOGGLE_WATCH_MS = 40;

// A folder's listing, asked of a decoder worker: a folder on a share that
// stopped answering holds that worker, while the window goes on answering.
struct FolderListing {
    QString folder;                     // the folder asked for; empty when none is
    std::optional<PhotoListing> result; // once the worker has answered
    quint32 serial = 0;
    std::optional<DecoderProcesses::Ticket> job; // while a worker lists it
    QElapsedTimer since;                // the request's age: it is given up at READ_TIMEOUT_MS
    QEventLoop *wait = nullptr;         // the loop that waits for it, while one does
    int early_step = 0;                 // an arrow pressed while the start-up listing was read
};

// The folder dialog while it is open: its program shows it, and the window
// waits for its answer, taking no input meanwhile.
struct FolderDialogWait {
    QEventLoop *wait = nullptr; // the loop that waits for the answer, while one does
    bool close_asked = false;   // the window system asked to close the window meanwhile
};

// What listing a folder that is gone, or is no folder, says: a box, or
// nothing, as at start-up, where the stored folder may have been moved.
enum class WhenGone { Say, StayQuiet };

// When the folder dialog is asked for: at the first start (or with the stored
// folder gone), when choosing no folder ends the program, or from the File menu.
enum class FolderAsked { AtFirstStart, FromMenu };

// How the program was started, beyond its settings file.
struct StartOptions {
    // A folder named on the command line, taken as if chosen from the File
    // menu before the stored one is looked at.
    QString folder;
    // The settings live in the user's configuration folder, which the first
    // save makes. Beside the program, a missing folder stays a failed save.
    bool make_config_folder = false;
};

// Its members are grouped by the file that defines them. The functions marked
// [[nodiscard]] run the event loop: each waits (for a listing, a photo, a
// fade's step, a box or the folder dialog) and lets the event loop run
// meanwhile, so the program may end in the middle of the call: a close
// request, Escape, a choice of no folder at the first start. Each returns
// whether the frame still runs; once it does not, the caller touches nothing
// of the window and says so to its own caller in turn. The commands and the
// timers' slots are where that ends. The waits that bring something back
// bring nothing once the frame is closing, which their callers ask of
// `closing`.
class SebomPhotoFrame : public QObject
{
public:
    // shell/startup.cpp: start-up and the end of the program
    SebomPhotoFrame(QMainWindow *root, const QString &config_path, const StartOptions &options = {});
    QMainWindow *root;
    QString config_path;
    QJsonObject config;
    bool closing = false; // set once the program is ending; nothing touches the window after
    bool input_routed = false; // keys and the close request reach the operations

    void on_close();
    void set_status(const QString &text);
    [[nodiscard]] bool message(QMessageBox::Icon icon, const QString &title, const QString &text);
    [[nodiscard]] bool open_start_folder(const QString &path);

    // shell/config.cpp: the settings file
    bool make_config_folder = false;

    QJsonObject load_config();
    void save_config();
    StoredSettings stored_settings() const;
    void take_stored_settings(const StoredSettings &stored);

    // shell/window_geometry.cpp: the window's size and place
    QSize content_size() const;
    void set_content_size(QSize size);
    QString geometry_text() const;
    QPoint outer_corner() const; // where the window system has the frame's top-left corner now
    std::optional<QRect> client_rect() const;      // where the X server has the window itself and its size, in its pixels
    bool window_manager_moves_windows() const;     // whether it takes a move asked of it (_NET_MOVERESIZE_WINDOW)
    void move_client_to(QPoint client);            // asks the window manager to put the window itself there
    void put_client(QRect client);                 // ... there and of that size
    void apply_geometry(const QString &text, Placement placement = Placement::AsGiven);

    // slideshow/folder.cpp: the photo folder and its listing
    QList<QByteArray> image_files; // the file system's own bytes, ordered
    qsizetype index = 0;
    QString folder;
    DecoderProcesses decoders;     // the decoder's processes: they list the folder and read its photos
    FolderListing listing;         // the folder being listed, or listed while the window was built
    FolderDialogWait folder_dialog; // the folder dialog, while it is open

    void ask_listing_ahead(const QString &folder);
    void ask_listing(const QString &folder);
    void receive_listing(const DecoderProcesses::Outcome &outcome);
    void prepare_first_listed();
    void choose_folder();
    QStringList dialog_start_folders(FolderAsked asked) const;
    // Lists the folder into image_files; empty when it did not answer or
    // could not be read (said in a box).
    [[nodiscard]] bool load_images(const QString &folder);
    [[nodiscard]] bool list_folder(const QString &path, WhenGone gone);
    [[nodiscard]] bool list_stored_folder();
    [[nodiscard]] bool select_folder(FolderAsked asked);
    [[nodiscard]] std::optional<PhotoListing> await_listing();
    [[nodiscard]] Result<std::optional<QString>> ask_for_folder(FolderAsked asked);

    // slideshow/navigation.cpp: the photo shown, the moves and the fade
    ScaleMode fit_mode = ScaleMode::Fit; // stored as "fit" or "fill"
    QLabel *label = nullptr;
    QPixmap current_image;
    PhotoChange change;            // the fades running, a display's wait, a skip owed
    PreparedPhotos prepared{decoders}; // the photos on either side, decoded ahead
    QByteArray screen_profile;     // the screen's colour profile, read again for each display

    void next_image();
    void prev_image();
    void toggle_fit_mode();
    [[nodiscard]] bool show_image();

    // slideshow/auto_advance.cpp: the slideshow's ticks, pause and speed
    qint64 delay = DEFAULT_DELAY;
    bool paused = false;
    QTimer slide_timer;

    void auto_slide();
    void toggle_pause();
    void speed_up();
    void speed_down();
    [[nodiscard]] bool start_ticking();

    // controls/window_modes.cpp: the window modes and dragging
    bool topmost = false;
    bool alpha_mode = false;
    bool borderless = false;
    int x = 0, y = 0; // the pointer's offset from the window's outer corner at the last press
    // At the last press, where the X server had the window itself (device
    // pixels) and the pointer; none when the window manager cannot be asked
    // to move the window.
    std::optional<QPoint> client_at_press;
    QPoint pointer_at_press;
    // Where the X server had the window itself (device pixels) when its frame
    // or stacking last changed, kept against the window manager's own
    // answers to that change for TOGGLE_SETTLE_MS; none once they are past.
    std::optional<QRect> toggled_place;
    QElapsedTimer since_toggle;
    QElapsedTimer since_asked; // the last request to put the window back
    // Looks again while the place is kept: not every answer of the window
    // manager comes to the widget as a move or a resize.
    QTimer toggle_watch;

    void toggle_topmost();
    void toggle_alpha();
    double base_opacity() const;
    void toggle_border();
    void change_window_flag(Qt::WindowType flag, bool on);
    void keep_toggled_place();
    void send_back();
    void start_move(QMouseEvent *event);
    void do_move(QMouseEvent *event);
    void flush_to_window_system();
    void keep_window_type_plain();

    // controls/window_opacity.cpp: the window's opacity.
    // Where the desktop ignores the window system's opacity, the window paints
    // its own: the photo area (with the clock) and the menu bar each fade.
    bool paints_opacity = false;
    QGraphicsOpacityEffect *content_opacity = nullptr;
    QGraphicsOpacityEffect *menu_opacity = nullptr;

    void take_opacity_route();
    void set_opacity(double opacity);

    // controls/clock.cpp: the clock overlay
    bool clock_visible = true;
    QLabel *clock_label = nullptr;
    QTimer clock_timer;

    void place_clock();
    void update_clock();
    void toggle_clock();

    // controls/menu_bar.cpp: the menu bar, the help and about boxes
    void build_menu();
    void show_help();
    void show_about();

    // controls/input_routing.cpp: keys, the mouse and the close request
    void bind_keys();

protected:
    // controls/input_routing.cpp
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // shell/startup.cpp
    // From here on the program is ending: no timer fires and nothing touches the window.
    void stop_running();

    // slideshow/folder.cpp
    void end_at_first_start();

    // slideshow/navigation.cpp
    [[nodiscard]] bool move_by(int step);
    [[nodiscard]] bool fade_transition();
    [[nodiscard]] bool run_nested_fade();
    [[nodiscard]] bool run_fade();
    [[nodiscard]] bool fade_step(double opacity);
    [[nodiscard]] std::optional<Result<QImage>> wait_for_photo();
    void step_index(int by);
    PhotoKey photo_key(qsizetype at);
    PhotoKey photo_key(const QByteArray &path, QSize box) const;
    void prepare_neighbours();
    QList<PhotoKey> neighbour_keys();

    // slideshow/auto_advance.cpp
    void schedule_tick();

    // controls/input_routing.cpp
    bool handle_key(QKeyEvent *event);
};

inline const QString NO_PHOTOS_TEXT =
    QStringLiteral("선택한 폴더에 지원되는 사진 파일이 없습니다.\n\n지원 형식: ") + photo_endings_text();
inline const QString HELP_TITLE = QStringLiteral("단축키 도움말");
inline const QString ABOUT_TITLE = QStringLiteral("프로그램 정보");
QString help_text();
QString about_text();
