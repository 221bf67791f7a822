#pragma once
// The whole ferrowyn core: include this, or the one area header a translation unit needs.

#include <ferrowyn/array.hpp>
