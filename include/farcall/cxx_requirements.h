// What a module must be compiled with to use the headers that pass standard-library strings:
// C++11 or later, and libstdc++'s C++11 string ABI, the one the library was built with (the
// default). A module built otherwise would not link with the library, or would pass strings of
// another layout; these checks say so at its first compile instead.
#ifndef FARCALL_CXX_REQUIREMENTS_H
#define FARCALL_CXX_REQUIREMENTS_H

#if !defined(__cplusplus) || __cplusplus < 201103L
#error "farcall: these headers need C++11 or later: compile with -std=c++11 (or a later standard)"
#endif

#include <cstddef>  // libstdc++'s configuration, which says which string ABI is in force

#if defined(_GLIBCXX_USE_CXX11_ABI) && !_GLIBCXX_USE_CXX11_ABI
#error "farcall: libfarcall passes std::string and std::wstring in libstdc++'s C++11 ABI; compile without -D_GLIBCXX_USE_CXX11_ABI=0 (or with =1, the default)"
#endif

#endif
