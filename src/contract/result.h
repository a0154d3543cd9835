#pragma once
// What a step returns to the file that asked for it: its value, or why there
// is none, in words the user's line can show. The one way a failure crosses
// from one file to another; exceptions stay inside the decoder's own loaders.

#include <QString>
#include <variant>

struct Failure {
    QString text;
    int code = 0; // the system's error number, when the system gave one
};

template <typename T>
using Result = std::variant<T, Failure>;

// The value of a step that has nothing to give back but that it worked.
struct Done {
};
using Status = Result<Done>;

inline Status succeeded()
{
    return Done{};
}

// Why it failed, or nothing when it worked.
template <typename T>
const Failure *failed(const Result<T> &result)
{
    return std::get_if<Failure>(&result);
}

template <typename T>
const T *value_of(const Result<T> &result)
{
    return std::get_if<T>(&result);
}

// The value, to be moved out of a result that is done with.
template <typename T>
T *value_of(Result<T> &result)
{
    return std::get_if<T>(&result);
}
