/*
 * Turns calls on a message into reads and writes of property values in a shared MessageState.
 * Subject, class, dates and markers go through small helpers that differ only in the tag and the
 * type they convert; bodies travel as byte streams. Setters and DeleteProperty change only that
 * state, and Save is the step that stores it. The work runs inside Call, under the name of the
 * interface method that was asked for.
 */
#include "CFennickMailMessage.h"

#include <cstring>

#include "CFennickAttachments.h"
#include "CFennickMailFolder.h"
#include "FennickCall.h"
#include "MapiCode.h"
#include "MapiTags.h"
#include "OleAuto.h"
#include "PropVariant.h"
#include "StoreContext.h"
#include "StoreText.h"
#include "StreamBytes.h"

using qn::fennick::Call;
using qn::store::NamedMarker;
using qn::store::PropValue;

HRESULT CFennickMailMessage::Create(std::shared_ptr<qn::store::MessageState> state, IFennickMailStore* store,
                                    IFennickMailFolder* folder, IFennickMailMessage** message) {
  CComObject<CFennickMailMessage>* object = nullptr;
  HRESULT hr = CComObject<CFennickMailMessage>::CreateInstance(&object);
  if (FAILED(hr)) return hr;
  object->m_state = std::move(state);
  object->m_store = store;
  object->m_folder = folder;
  return qn::fennick::HandOut(object, message);
}

HRESULT CFennickMailMessage::GetText(const char* operation, ULONG tag, BSTR* out) {
  return Call(operation, [&]() -> HRESULT {
    if (!out) return E_POINTER;
    // Kept in a named local because the text below is taken by reference and must not outlive the
    // value it comes from.
    PropValue value = m_state->Get(tag);
    const std::u16string& text = value.AsText();
    *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    // SysAllocStringLen gives a string even for zero characters, so null here means that memory
    // ran out.
    return *out ? S_OK : E_OUTOFMEMORY;
  });
}

HRESULT CFennickMailMessage::PutText(const char* operation, ULONG tag, BSTR text) {
  return Call(operation, [&]() -> HRESULT {
    // A null BSTR stands for an empty string by COM convention. Taking the length from the BSTR
    // keeps characters after an embedded null.
    m_state->Set(tag, PropValue::Text(text ? std::u16string(text, SysStringLen(text)) : std::u16string()));
    return S_OK;
  });
}

HRESULT CFennickMailMessage::GetDate(const char* operation, ULONG tag, DATE* out) {
  return Call(operation, [&]() -> HRESULT {
    if (!out) return E_POINTER;
    *out = 0;
    PropValue value = m_state->Get(tag);
    // A missing date leaves 0 in the result and still succeeds, so the caller sees the OLE zero
    // date, 30 December 1899, and not an error.
    if (!value.IsMissing()) qn::FileTimeToDate(value.AsFileTime(), out);
    return S_OK;
  });
}

// A marker that was never set reads as false, just like one stored as zero.
HRESULT CFennickMailMessage::GetMarker(const char* operation, NamedMarker marker, VARIANT_BOOL* out) {
  return Call(operation, [&]() -> HRESULT {
    if (!out) return E_POINTER;
    // Markers are named properties, whose ids MAPI assigns store by store, so the tag has to come
    // from the message's own store.
    PropValue value = m_state->Get(m_state->Store()->MarkerTag(marker));
    *out = !value.IsMissing() && value.AsInteger() ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  });
}

HRESULT CFennickMailMessage::PutMarker(const char* operation, NamedMarker marker, VARIANT_BOOL value) {
  return Call(operation, [&]() -> HRESULT {
    // Any value other than VARIANT_FALSE counts as true, so a caller passing 1 instead of
    // VARIANT_TRUE (-1) gets the same result.
    m_state->Set(m_state->Store()->MarkerTag(marker), PropValue::Bool(value != VARIANT_FALSE));
    return S_OK;
  });
}

STDMETHODIMP CFennickMailMessage::get_Subject(BSTR* p) {
  return GetText("IFennickMailItem::get_Subject", PR_SUBJECT_W, p);
}
STDMETHODIMP CFennickMailMessage::put_Subject(BSTR s) {
  return PutText("IFennickMailItem::put_Subject", PR_SUBJECT_W, s);
}
STDMETHODIMP CFennickMailMessage::get_MessageClass(BSTR* p) {
  return GetText("IFennickMailItem::get_MessageClass", PR_MESSAGE_CLASS_W, p);
}
STDMETHODIMP CFennickMailMessage::put_MessageClass(BSTR s) {
  return PutText("IFennickMailItem::put_MessageClass", PR_MESSAGE_CLASS_W, s);
}
STDMETHODIMP CFennickMailMessage::get_SubmitTime(DATE* p) {
  return GetDate("IFennickMailItem::get_SubmitTime", PR_CLIENT_SUBMIT_TIME, p);
}
STDMETHODIMP CFennickMailMessage::get_DeliveryTime(DATE* p) {
  return GetDate("IFennickMailItem::get_DeliveryTime", PR_MESSAGE_DELIVERY_TIME, p);
}

STDMETHODIMP CFennickMailMessage::get_ParentFolder(IFennickMailFolder** ppFolder) {
  return Call("IFennickMailItem::get_ParentFolder", [&]() -> HRESULT {
    if (!ppFolder) return E_POINTER;
    *ppFolder = nullptr;
    // The folder given at creation is handed back as it is. Without one the folder is opened by
    // its id, which fails with MAPI_E_OBJECT_DELETED when it is no longer in the store.
    if (m_folder) return m_folder.CopyTo(ppFolder);
    return CFennickMailFolder::CreateById(m_state->Store(), m_store, m_state->FolderId(), ppFolder);
  });
}

STDMETHODIMP CFennickMailMessage::get_Session(IFennickMailSession** ppSession) {
  return Call("IFennickMailItem::get_Session", [&]() -> HRESULT {
    if (!ppSession) return E_POINTER;
    *ppSession = nullptr;
    return m_store->get_Session(ppSession);
  });
}

STDMETHODIMP CFennickMailMessage::get_Attachments(IFennickAttachments** ppAttachments) {
  return Call("IFennickMailItem::get_Attachments", [&]() -> HRESULT {
    if (!ppAttachments) return E_POINTER;
    *ppAttachments = nullptr;
    // The attachments work on the same state object as this message, not on a copy.
    return CFennickAttachments::Create(m_state, ppAttachments);
  });
}

STDMETHODIMP CFennickMailMessage::get_Body(IUnknown** ppStream) {
  return Call("IFennickMailItem::get_Body", [&]() -> HRESULT {
    PropValue value = m_state->Get(PR_BODY_W);
    const std::u16string& body = value.AsText();
    // The stream holds raw UTF-16 without a terminator, two bytes to a unit: "Hi" gives 4 bytes.
    return qn::fennick::StreamFromBytes(body.data(), body.size() * sizeof(char16_t), ppStream);
  });
}

STDMETHODIMP CFennickMailMessage::put_Body(IUnknown* pStream) {
  return Call("IFennickMailItem::put_Body", [&]() -> HRESULT {
    std::vector<uint8_t> bytes;
    HRESULT hr = qn::fennick::BytesFromStream(pStream, true, &bytes);
    if (FAILED(hr)) return hr;
    // An odd last byte is dropped, since it makes no whole character: 5 bytes give 2 characters,
    // and the copy below takes 4 bytes.
    std::u16string text(bytes.size() / 2, u'\0');
    if (!text.empty()) std::memcpy(text.data(), bytes.data(), text.size() * 2);
    m_state->Set(PR_BODY_W, PropValue::Text(std::move(text)));
    return S_OK;
  });
}

STDMETHODIMP CFennickMailMessage::get_ObjectA(IUnknown** ppStream) {
  return Call("IFennickMailMessage::get_ObjectA", [&]() -> HRESULT {
    // Converts the same Unicode body that get_Body reads, so the stream carries one ANSI text and
    // not a separately kept property.
    std::string ansi = qn::store::Utf16ToAnsi(m_state->Get(PR_BODY_W).AsText());
    return qn::fennick::StreamFromBytes(ansi.data(), ansi.size(), ppStream);
  });
}

STDMETHODIMP CFennickMailMessage::put_BodyAlt(IUnknown* pStream) {
  return Call("IFennickMailMessage::put_BodyAlt", [&]() -> HRESULT {
    std::vector<uint8_t> bytes;
    HRESULT hr = qn::fennick::BytesFromStream(pStream, true, &bytes);
    if (FAILED(hr)) return hr;
    std::string_view ansi(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // PR_BODY_A and PR_BODY_W share one property id and differ only in type. The text is widened
    // first, so the value handed to the state is UTF-16 although the tag is the ANSI one.
    m_state->Set(PR_BODY_A, PropValue::Text(qn::store::AnsiToUtf16(ansi)));
    return S_OK;
  });
}

STDMETHODIMP CFennickMailMessage::get_FlagA(LONG* pVal) {
  return Call("IFennickMailMessage::get_FlagA", [&]() -> HRESULT {
    if (!pVal) return E_POINTER;
    // The flag is PR_RTF_IN_SYNC, answered as 0 or 1; a message without it answers 0.
    PropValue value = m_state->Get(PR_RTF_IN_SYNC);
    *pVal = !value.IsMissing() && value.AsInteger() ? 1 : 0;
    return S_OK;
  });
}

STDMETHODIMP CFennickMailMessage::put_FlagA(LONG newVal) {
  return Call("IFennickMailMessage::put_FlagA", [&]() -> HRESULT {
    // Any non-zero number is stored as true, so the number itself is not kept.
    m_state->Set(PR_RTF_IN_SYNC, PropValue::Bool(newVal != 0));
    return S_OK;
  });
}

STDMETHODIMP CFennickMailMessage::get_Size(LONG* pSize) {
  return Call("IFennickMailMessage::get_Size", [&]() -> HRESULT {
    if (!pSize) return E_POINTER;
    *pSize = m_state->SavedSize();
    return S_OK;
  });
}

STDMETHODIMP CFennickMailMessage::get_AttachmentsProcessed(VARIANT_BOOL* p) {
  return GetMarker("IFennickMailMessage::get_AttachmentsProcessed", NamedMarker::AttachmentsProcessed, p);
}
STDMETHODIMP CFennickMailMessage::put_AttachmentsProcessed(VARIANT_BOOL v) {
  return PutMarker("IFennickMailMessage::put_AttachmentsProcessed", NamedMarker::AttachmentsProcessed, v);
}
STDMETHODIMP CFennickMailMessage::get_HTMLRemoved(VARIANT_BOOL* p) {
  return GetMarker("IFennickMailMessage::get_HTMLRemoved", NamedMarker::HtmlRemoved, p);
}
STDMETHODIMP CFennickMailMessage::put_HTMLRemoved(VARIANT_BOOL v) {
  return PutMarker("IFennickMailMessage::put_HTMLRemoved", NamedMarker::HtmlRemoved, v);
}

STDMETHODIMP CFennickMailMessage::GetPropertySize(ULONG tag, LONG* pSize) {
  return Call("IFennickMailMessage::GetPropertySize", [&]() -> HRESULT {
    if (!pSize) return E_POINTER;
    *pSize = static_cast<LONG>(m_state->PropertySize(tag));
    return S_OK;
  });
}

STDMETHODIMP CFennickMailMessage::DeleteProperty(ULONG tag) {
  return Call("IFennickMailMessage::DeleteProperty", [&]() -> HRESULT {
    m_state->Delete(tag);
    return S_OK;
  });
}

// The argument is ignored: either value saves in the same way, and the object keeps its state
// afterwards.
STDMETHODIMP CFennickMailMessage::Save(VARIANT_BOOL) {
  return Call("IFennickMailMessage::Save", [&]() -> HRESULT {
    m_state->Save();
    return S_OK;
  });
}

STDMETHODIMP CFennickMailMessage::GetProperty(ULONG tag, VARIANT* pValue) {
  return Call("IFennickPropertyAccess::GetProperty", [&]() -> HRESULT {
    if (!pValue) return E_POINTER;
    // The type half of the tag decides the form in which the value is returned, so the caller must
    // pass a full tag and not just an id.
    return qn::fennick::PropToVariant(m_state->Get(tag), PROP_TYPE(tag), pValue);
  });
}

STDMETHODIMP CFennickMailMessage::SetProperty(ULONG tag, VARIANT value) {
  return Call("IFennickPropertyAccess::SetProperty", [&]() -> HRESULT {
    PropValue prop;
    // The conversion comes before the state is touched, so a value that does not fit the tag's
    // type leaves the message unchanged.
    HRESULT hr = qn::fennick::VariantToProp(value, PROP_TYPE(tag), &prop);
    if (FAILED(hr)) return hr;
    m_state->Set(tag, std::move(prop));
    return S_OK;
  });
}
