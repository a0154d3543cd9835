#pragma once
// The shape of the fade around a change of photo: how many steps it takes,
// the step before which the photo changes, how long each step rests, and
// the opacity of each step from the base opacity.
//
// The Python that records fades at the X server (tests/tools/fade_shape.py,
// for the bench and the arm64 machine's real-window check) reads the five
// constants below from this file, one a line in exactly this form, and
// refuses the file when they are not so.

#include <algorithm>
#include <array>

// The opacity falls for FADE_CHANGE_STEP steps, the photo changes, and it
// rises for the rest.
inline constexpr int FADE_STEPS = 16;
inline constexpr int FADE_CHANGE_STEP = 8;
// Each step rests this long, blocking, after the toolkit has handled what
// was pending and the step is on screen.
inline constexpr int FADE_STEP_REST_MS = 15;
// What a step takes off the opacity on the way down and adds on the way up,
// and the floor it never goes below: the old photo never vanishes.
inline constexpr double FADE_OPACITY_STEP = 0.05;
inline constexpr double FADE_FLOOR = 0.5;

// The opacity of step i of a fade from base: down from base to the floor,
// then up from the floor, never above base. After the last step the window
// returns to base.
constexpr double fade_opacity(double base, int i)
{
    return i < FADE_CHANGE_STEP ? std::max(FADE_FLOOR, base - FADE_OPACITY_STEP * i)
                                : std::min(base, FADE_FLOOR + FADE_OPACITY_STEP * (i - FADE_CHANGE_STEP));
}

// Every step's opacity of a fade from base, in order.
constexpr std::array<double, FADE_STEPS> fade_opacities(double base)
{
    std::array<double, FADE_STEPS> steps{};
    for (int i = 0; i < FADE_STEPS; ++i)
        steps[i] = fade_opacity(base, i);
    return steps;
}
