// The exported base class: no data, so copying copies nothing.
#include "farcall/plugin.h"

Plugin::Plugin() = default;
Plugin::Plugin(const Plugin&) = default;
Plugin& Plugin::operator=(const Plugin&) { return *this; }
Plugin::~Plugin() = default;
