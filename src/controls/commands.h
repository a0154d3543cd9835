#pragma once
// Every command of the window in one table: the operation it runs, the keys
// that reach it, its menu entry and its line in the help box. The key
// routing, the menu bar and the help text are all built from it.

#include <QList>
#include <QString>

class SebomPhotoFrame;

using Operation = void (SebomPhotoFrame::*)();

enum class Menu { None, File, View, Help };

// A key that runs a command: by its code, so that Shift and Caps Lock make no
// difference to a letter, or by the character typed, wherever the layout
// puts it (the keypad's plus and minus type the same characters).
struct CommandKey {
    int code = 0;               // a Qt::Key, or 0 when the typed character counts
    char typed = 0;             // the character, when code is 0
    bool with_modifier = false; // also with Ctrl, Alt or Meta held
};

struct Command {
    Operation operation = nullptr; // none: a line of the help box only
    QList<CommandKey> keys;
    Menu menu = Menu::None;
    QString menu_text;             // its texts hold no '&': the letters in parentheses only remind of the keys
    bool separator_before = false; // in its menu
    QString help_line;             // none: said by the line of another command
};

// In the order of the help box; each menu lists its entries in this order too.
const QList<Command> &commands();
