#pragma once
#include <new>

#include "util/ErrorCodes.h"

namespace yk::api {

// Runs the body of an exported function so that no C++ exception ever
// reaches a C caller: allocation failure and anything else thrown inside the
// library become an error code.
template <typename Body>
int guarded(Body&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return yk::err::BUFFER_OVERFLOW;
    } catch (...) {
        return yk::err::EXCEPTION;
    }
}

// The same for the few exported functions that return nothing.
template <typename Body>
void guardedVoid(Body&& body) noexcept {
    try {
        body();
    } catch (...) {
    }
}

}  // namespace yk::api
