// How a selection list tells its own items from pointers into other processes.
#pragma once

#include "Win32Types.h"

namespace qn::service {

// The selection items of this process answer this IID with their item
// interface. It is in no type library and has no proxy, so a proxy of an
// object in a client can never answer it: a list holds only items that live
// as long as the service does, never one that goes away with its client.
inline constexpr IID kIIDLocalSelectionItem = {
    0xEB539731, 0x2578, 0x4891, {0xAD, 0x72, 0x00, 0xF0, 0x60, 0x55, 0x64, 0x5E}};

}  // namespace qn::service
