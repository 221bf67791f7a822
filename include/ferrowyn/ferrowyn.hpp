#pragma once
// The whole ferrowyn core: include this, or the one area header a translation unit needs.

#include <ferrowyn/array.hpp>
#include <ferrowyn/elementwise.hpp>
#include <ferrowyn/gemm.hpp>
#include <ferrowyn/indexing.hpp>
#include <ferrowyn/linalg.hpp>
#include <ferrowyn/reduce.hpp>
#include <ferrowyn/sort.hpp>
#include <ferrowyn/solvers.hpp>
#include <ferrowyn/sparse.hpp>
#include <ferrowyn/thread_pool.hpp>
