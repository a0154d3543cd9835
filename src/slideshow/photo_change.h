#pragma once
// Where a change of photo stands, and what a move does at any moment of it.
//
// A change of photo is a fade: eight steps down, the photo swapped, eight
// steps up, with painting and input handled between the steps. A key pressed
// during a fade can start another fade inside it, and a display may wait for
// its photo while input goes on; everything those moments need to know about
// each other is this one value.

#include <QtGlobal>

// Moves asked for while this many fades are already running are dropped, so a
// held arrow key cannot nest fades without end.
inline constexpr int MAX_FADE_DEPTH = 2;

// A display's wait for its photo. A move during the wait changes what is
// waited for, once: a held key cannot keep the wait going.
enum class PhotoWait {
    None,    // no display is waiting
    Waiting, // a display waits for the photo at the index
    Moved,   // it waits, and the one move a wait takes has been made
};

struct PhotoChange {
    int fade_depth = 0;          // fades running, each inside the one before
    bool skip_pending = false;   // a photo failed inside a fade: move on once the fades end
    qsizetype failed_in_row = 0; // photos that failed one after another
    PhotoWait wait = PhotoWait::None;
    int last_step = 1;           // the direction of the last move: decode ahead that way first
    bool neighbours_due = false; // shown in a fade: its neighbours are asked for after the next step
};

// What an arrow (or the slideshow's tick) does, given the moment it comes in.
enum class MoveEffect {
    KeepForListing, // the start-up listing is still read: made once the list is in
    Ignored,        // no photos, or the program is ending
    Retarget,       // a display waits: it waits for the photo the move leads to
    Dropped,        // the wait has had its move, or the fades are nested deep enough
    Fade,           // a fade to the photo the move leads to
};

struct MoveMoment {
    bool listing_at_start = false; // the start-up listing is awaited, before keys are routed
    bool has_photos = false;
    bool closing = false;
};

MoveEffect what_a_move_does(const PhotoChange &change, const MoveMoment &moment);
