/*
 * Exposes one attachment's properties and contents as a COM object over a shared AttachmentState.
 * Text and number properties go straight to the state, while the contents are offered through
 * m_data, a cached object built on first use from a memory stream or a temporary file, depending
 * on size. BeginDataAccess builds that cache early, get_Data builds it if needed, and put_Data and
 * EndDataAccess drop it. m_lock covers the cache and the replacement of the data; the property
 * methods do not take it.
 */
#include "CFennickAttachment.h"

#include <fstream>

#include "CFennickFile.h"
#include "DirectoryApi.h"
#include "FileApi.h"
#include "FennickCall.h"
#include "MachineRoot.h"
#include "MapiCode.h"
#include "MapiTags.h"
#include "StreamBytes.h"
#include "TempLeftovers.h"

using qn::fennick::Call;
using qn::store::PropValue;

HRESULT CFennickAttachment::Create(std::shared_ptr<qn::store::AttachmentState> state, IFennickAttachment** attachment) {
  CComObject<CFennickAttachment>* object = nullptr;
  HRESULT hr = CComObject<CFennickAttachment>::CreateInstance(&object);
  if (FAILED(hr)) return hr;
  // The state has to be in place before the object is handed out, because the property and data
  // methods use it without a null check.
  object->m_state = std::move(state);
  return qn::fennick::HandOut(object, attachment);
}

HRESULT CFennickAttachment::GetText(const char* operation, ULONG tag, BSTR* out) {
  return Call(operation, [&]() -> HRESULT {
    if (!out) return E_POINTER;
    PropValue value = m_state->Get(tag);
    *out = SysAllocStringLen(value.AsText().data(), static_cast<UINT>(value.AsText().size()));
    // An empty text still yields a BSTR of length zero, so a null result means the allocation
    // failed. The caller frees the string.
    return *out ? S_OK : E_OUTOFMEMORY;
  });
}

HRESULT CFennickAttachment::PutText(const char* operation, ULONG tag, BSTR text) {
  return Call(operation, [&]() -> HRESULT {
    // A null BSTR counts as an empty string, by COM convention. Taking the length from
    // SysStringLen keeps embedded null characters.
    m_state->Set(tag, PropValue::Text(text ? std::u16string(text, SysStringLen(text)) : std::u16string()));
    return S_OK;
  });
}

STDMETHODIMP CFennickAttachment::get_FileName(BSTR* pName) {
  return Call("IFennickAttachment::get_FileName", [&]() -> HRESULT {
    if (!pName) return E_POINTER;
    PropValue name = m_state->Get(PR_ATTACH_LONG_FILENAME_W);
    // The long name wins and the short one is the fallback. put_FileName writes the long name
    // only, so setting it to empty brings the short name back into view.
    if (name.AsText().empty()) name = m_state->Get(PR_ATTACH_FILENAME_W);
    *pName = SysAllocStringLen(name.AsText().data(), static_cast<UINT>(name.AsText().size()));
    return *pName ? S_OK : E_OUTOFMEMORY;
  });
}
STDMETHODIMP CFennickAttachment::put_FileName(BSTR name) {
  return PutText("IFennickAttachment::put_FileName", PR_ATTACH_LONG_FILENAME_W, name);
}
STDMETHODIMP CFennickAttachment::get_DisplayName(BSTR* pName) {
  return GetText("IFennickAttachment::get_DisplayName", PR_DISPLAY_NAME_W, pName);
}
STDMETHODIMP CFennickAttachment::put_DisplayName(BSTR name) {
  return PutText("IFennickAttachment::put_DisplayName", PR_DISPLAY_NAME_W, name);
}
STDMETHODIMP CFennickAttachment::get_ContentId(BSTR* pId) {
  return GetText("IFennickAttachment::get_ContentId", PR_ATTACH_CONTENT_ID_W, pId);
}

STDMETHODIMP CFennickAttachment::get_AttachMethod(LONG* pMethod) {
  return Call("IFennickAttachment::get_AttachMethod", [&]() -> HRESULT {
    if (!pMethod) return E_POINTER;
    PropValue method = m_state->Get(PR_ATTACH_METHOD);
    *pMethod = method.IsMissing() ? NO_ATTACHMENT : static_cast<LONG>(method.AsInteger());
    return S_OK;
  });
}

STDMETHODIMP CFennickAttachment::put_AttachMethod(LONG method) {
  return Call("IFennickAttachment::put_AttachMethod", [&]() -> HRESULT {
    m_state->Set(PR_ATTACH_METHOD, PropValue::Long(method));
    return S_OK;
  });
}

STDMETHODIMP CFennickAttachment::get_Size(LONG* pSize) {
  return Call("IFennickAttachment::get_Size", [&]() -> HRESULT {
    if (!pSize) return E_POINTER;
    *pSize = m_state->Size();
    return S_OK;
  });
}

STDMETHODIMP CFennickAttachment::get_DataSize(ULONG* pSize) {
  return Call("IFennickAttachment2::get_DataSize", [&]() -> HRESULT {
    if (!pSize) return E_POINTER;
    *pSize = m_state->DataSize();
    return S_OK;
  });
}

// The caller must hold m_lock, as BeginDataAccess and get_Data do. A second call returns at once
// with the object already made; on failure m_data stays null, so a later call tries again.
HRESULT CFennickAttachment::MakeDataObject() {
  if (m_data) return S_OK;
  // Data of exactly kFileDataThreshold bytes already goes to the file; one byte less stays in
  // memory.
  if (const ULONG size = m_state->DataSize(); size < kFileDataThreshold) {
    // Straight from the store into the stream's own block: no copy of the
    // bytes is kept beside the one the stream holds.
    std::vector<uint8_t> bytes;
    bytes.reserve(size);
    m_state->ReadData([&](std::span<const uint8_t> piece) { bytes.insert(bytes.end(), piece.begin(), piece.end()); });
    return qn::fennick::StreamFromBytes(std::move(bytes), &m_data);
  }
  // Large data goes into a temporary file, piece by piece; the file object
  // removes the file when it goes.
  char16_t folder[MAX_PATH + 1] = {};
  char16_t path[MAX_PATH + 1] = {};
  // With 0 as its number, GetTempFileNameW picks a unique name and creates the empty file, which
  // reserves the name until the stream below opens it.
  if (!GetTempPathW(MAX_PATH, folder) || !GetTempFileNameW(folder, qn::kMailObjectTempPrefix, 0, path))
    return MAPI_E_DISK_ERROR;
  {
    // The enclosing block closes the stream, flushing its buffer, before CFennickFile opens the
    // same path.
    std::ofstream out(qn::MapWindowsPath(path), std::ios::binary | std::ios::trunc);
    m_state->ReadData([&](std::span<const uint8_t> piece) {
      out.write(reinterpret_cast<const char*>(piece.data()), static_cast<std::streamsize>(piece.size()));
    });
    // A stream's failure state persists, so one test after the last piece also notices an open or
    // an earlier write that failed. The stream is closed first because Windows may refuse to
    // delete a file that is still open.
    if (!out) {
      out.close();
      DeleteFileW(path);
      return MAPI_E_NOT_ENOUGH_DISK;
    }
  }
  CComPtr<IFennickFile> file;
  HRESULT hr = CFennickFile::CreateOpen(path, true, &file);
  if (FAILED(hr)) return hr;
  // QueryInterface gives m_data a reference of its own, so the file object outlives the local
  // pointer.
  return file->QueryInterface(IUnknown::kIID, reinterpret_cast<void**>(&m_data));
}

STDMETHODIMP CFennickAttachment::BeginDataAccess() {
  return Call("IFennickAttachment::BeginDataAccess", [&]() -> HRESULT {
    qn::MutexScope lock(m_lock);
    return MakeDataObject();
  });
}

STDMETHODIMP CFennickAttachment::get_Data(IUnknown** ppData) {
  return Call("IFennickAttachment::get_Data", [&]() -> HRESULT {
    if (!ppData) return E_POINTER;
    *ppData = nullptr;
    qn::MutexScope lock(m_lock);
    HRESULT hr = MakeDataObject();
    if (FAILED(hr)) return hr;
    // The caller gets a separate reference, which stays valid after EndDataAccess or put_Data has
    // released the cached one.
    return m_data.CopyTo(ppData);
  });
}

STDMETHODIMP CFennickAttachment::put_Data(IUnknown* pData) {
  return Call("IFennickAttachment::put_Data", [&]() -> HRESULT {
    std::vector<uint8_t> bytes;
    // The incoming stream is read before the lock is taken, so foreign code does not run under
    // m_lock, and a failed read leaves the present data and cache untouched.
    HRESULT hr = qn::fennick::BytesFromStream(pData, false, &bytes);
    if (FAILED(hr)) return hr;
    qn::MutexScope lock(m_lock);
    m_state->SetData(std::move(bytes));
    m_data.Release();  // the old data is no longer this attachment's
    return S_OK;
  });
}

STDMETHODIMP CFennickAttachment::EndDataAccess() {
  return Call("IFennickAttachment::EndDataAccess", [&]() -> HRESULT {
    qn::MutexScope lock(m_lock);
    // Only the cached object is dropped. The state keeps the data, and the next get_Data builds a
    // new object from it.
    m_data.Release();
    return S_OK;
  });
}

STDMETHODIMP CFennickAttachment::Save() {
  return Call("IFennickAttachment2::Save", [&]() -> HRESULT {
    // m_data is not consulted here: bytes changed in an object from get_Data have to be given back
    // through put_Data before they can be stored.
    m_state->Store();
    return S_OK;
  });
}
