#pragma once
// Reading and writing the settings file and the window's geometry text.
// Pure functions: no files, no windows, so the tests can feed them tables.

#include "contract/photo_types.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <optional>
#include <tuple>
#include <utility>

inline const QString CONFIG_FILE = QStringLiteral("sebom_photo_frame_config.json");

inline constexpr qint64 DEFAULT_DELAY = 10000;
// Stored intervals are kept within this, so that adding a second can never overflow.
inline constexpr qint64 DELAY_LIMIT = 1'000'000'000'000'000;

// Everything the settings file stores, as the program uses it.
struct StoredSettings {
    QString last_folder;
    QString geometry;
    qint64 delay = DEFAULT_DELAY;
    bool topmost = false;
    bool alpha_mode = false;
    bool borderless = false;
    bool clock_visible = true;
    ScaleMode fit_mode = ScaleMode::Fit;
    bool show_help_on_start = true;
};

// Whether a geometry text's position is taken as it stands, or only when
// some screen shows it.
enum class Placement { AsGiven, OnScreen };

// Where the running frame keeps a setting, and how it is copied to and from
// StoredSettings. Templates over the frame, so that these pure functions
// need not see the class.

// A plain field of the frame, named by a function that returns it.
template <class Field>
struct FrameField {
    Field field;
    void to_stored(const auto &frame, auto &value) const { value = field(frame); }
    void from_stored(auto &frame, const auto &value) const { field(frame) = value; }
};
template <class Field>
FrameField(Field) -> FrameField<Field>;

// The window's geometry: read from the window at each save, and applied at
// start-up when the file holds one, its position only where a screen shows it.
struct WindowGeometry {
    void to_stored(const auto &frame, QString &text) const { text = frame.geometry_text(); }
    void from_stored(auto &frame, const QString &text) const
    {
        if (!text.isEmpty())
            frame.apply_geometry(text, Placement::OnScreen);
    }
};

// Read from the file once, at start-up, and always written as false: the
// frame keeps no field for it.
struct NotKept {
    void to_stored(const auto &, const auto &) const {}
    void from_stored(const auto &, const auto &) const {}
};

// One row a setting: its key, its field in StoredSettings, where the frame keeps it.
template <class T, class Live>
struct SettingKey {
    const char *name;
    T StoredSettings::*stored;
    Live live;
};
template <class T, class Live>
SettingKey(const char *, T StoredSettings::*, Live) -> SettingKey<T, Live>;

// The settings file's keys, in the order they are written. A missing or
// unusable value leaves its field at the default StoredSettings gives it.
// Reading, writing, and the copies between the frame and StoredSettings all
// go by these rows.
inline constexpr std::tuple SETTING_KEYS{
    SettingKey{"last_folder", &StoredSettings::last_folder, FrameField{[](auto &f) -> auto & { return f.folder; }}},
    SettingKey{"geometry", &StoredSettings::geometry, WindowGeometry{}},
    SettingKey{"delay", &StoredSettings::delay, FrameField{[](auto &f) -> auto & { return f.delay; }}},
    SettingKey{"topmost", &StoredSettings::topmost, FrameField{[](auto &f) -> auto & { return f.topmost; }}},
    SettingKey{"alpha_mode", &StoredSettings::alpha_mode, FrameField{[](auto &f) -> auto & { return f.alpha_mode; }}},
    SettingKey{"borderless", &StoredSettings::borderless, FrameField{[](auto &f) -> auto & { return f.borderless; }}},
    SettingKey{"clock_visible", &StoredSettings::clock_visible,
               FrameField{[](auto &f) -> auto & { return f.clock_visible; }}},
    SettingKey{"fit_mode", &StoredSettings::fit_mode, FrameField{[](auto &f) -> auto & { return f.fit_mode; }}},
    SettingKey{"show_help_on_start", &StoredSettings::show_help_on_start, NotKept{}},
};

// Calls visit with each row of SETTING_KEYS, in the file's order.
template <class Visit>
constexpr void for_each_setting(Visit &&visit)
{
    std::apply([&](const auto &...key) { (visit(key), ...); }, SETTING_KEYS);
}

// Each key the file holds and the JSON type it is written as, in the file's order.
QList<std::pair<QString, QJsonValue::Type>> written_keys();

// The settings map of a file's bytes: empty when the bytes are not a
// UTF-8 JSON object (a byte-order mark counts as not).
QJsonObject parse_settings_map(const QByteArray &bytes);

// The settings file's word for a scaling rule: "fit" or "fill".
QString scale_mode_name(ScaleMode mode);

// Truthiness of a stored value: false, null, zero, "", [] and {} are false.
bool truth_value(const QJsonValue &value);

// The settings the map stands for, every missing or unusable key at its default.
StoredSettings settings_from_map(const QJsonObject &map);

// The file's bytes for these settings, in our fixed layout. The saved
// "show_help_on_start" is always false: once written, the help box stays shut.
QByteArray format_settings(const StoredSettings &settings, const QByteArray &line_end = "\n");

// A JSON string literal with only the escapes the layout allows.
QByteArray json_string(const QString &text);

// Geometry text: "WxH+X+Y", "WxH" or "+X+Y"; positions may be negative ("+-8").
struct Geometry {
    std::optional<int> width, height;
    std::optional<int> x, y;
};
std::optional<Geometry> parse_geometry(const QString &text);
QString format_geometry(int width, int height, int x, int y);
QString format_position(int x, int y);
