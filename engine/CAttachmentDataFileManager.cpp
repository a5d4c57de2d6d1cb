/*
 * Keeps one folder location as text under ObjectLock, which both accessors take, while opening a
 * file yields only a null pointer.
 */
#include "CAttachmentDataFileManager.h"

#include "TextAccess.h"

using namespace qn::engine;

OBJECT_ENTRY_AUTO(CLSID_AttachmentDataFileManager, CAttachmentDataFileManager)

STDMETHODIMP CAttachmentDataFileManager::OpenAttachmentDataFile(IFennickAttachment2* /*pAttachment*/,
                                                                IAttachmentDataFile** ppAttachmentDataFile) {
  // The call still succeeds, so a caller must test the pointer, not the result.
  if (ppAttachmentDataFile) *ppAttachmentDataFile = nullptr;
  return S_OK;
}

STDMETHODIMP CAttachmentDataFileManager::get_Location(BSTR* pVal) { return GetLockedText(ObjectLock, Location, pVal); }

STDMETHODIMP CAttachmentDataFileManager::put_Location(BSTR newVal) {
  return qn::ComGuard([&] {
    std::u16string text = TextUpToNul(newVal);
    // "C:\Data" is stored as "C:\Data\", while an empty text stays empty.
    if (!text.empty() && text.back() != u'\\') text.push_back(u'\\');
    CMTLockScope scope(ObjectLock);
    Location.swap(text);
  });
}
