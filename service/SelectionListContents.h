// How the service replaces a selection list's whole contents in one step: a
// reload swaps the saved entries in under the list's own lock, so that a
// question asked meanwhile meets either the old entries or the saved ones,
// never a list half cleared; and how it asks whether a list is empty.
#pragma once

#include "QnTarvLib.h"

namespace qn::service {

// Answered in process only: the IID is in no type library and has no proxy.
template <class ItemItf>
struct ISelectionListContents : IUnknown {
  static const IID kIID;
  // Replaces every entry with the given items, each an item of this process
  // stored under its current key (a later item replaces an earlier one with
  // an equal key). E_INVALIDARG, and nothing changed, for an item that is
  // null or lives in another process.
  virtual HRESULT STDMETHODCALLTYPE ReplaceItems(ULONG count, ItemItf* const* items) = 0;
  // Whether the list holds no entry, without the enumeration object that
  // _NewEnum would make: the engine's questions ask it for every folder.
  virtual HRESULT STDMETHODCALLTYPE IsEmpty(bool* empty) = 0;
};

template <>
inline const IID ISelectionListContents<ITarvelServer>::kIID = {
    0xB705B932, 0x7424, 0x4A3A, {0x94, 0x28, 0x23, 0x92, 0x4C, 0xF9, 0x1D, 0x8F}};
template <>
inline const IID ISelectionListContents<ITarvelMailbox>::kIID = {
    0x55B97E14, 0x6F9A, 0x435A, {0x8C, 0xF4, 0xAD, 0xF3, 0x4B, 0x68, 0x96, 0x7D}};
template <>
inline const IID ISelectionListContents<ITarvelFolder>::kIID = {
    0xD2E4994A, 0xC5A1, 0x47C7, {0xB7, 0x32, 0x46, 0x3E, 0x99, 0xEB, 0x11, 0x66}};

}  // namespace qn::service
