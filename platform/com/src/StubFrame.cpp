#include "StubFrame.h"

#include <algorithm>
#include <cstring>

#include "Connection.h"

namespace qn {

using typelib::ParamInfo;
using typelib::TypeDesc;

StubFrame::StubFrame(Marshaller& marshaller, const typelib::MethodInfo& method)
    : m_marshaller(marshaller), m_method(method), m_slots(method.paramCount), m_argv(method.paramCount + 1, nullptr) {}

void* StubFrame::Allocate(Slot& slot, size_t bytes) {
  // Zeroed byte by byte: a value-initialised max_align_t leaves its padding
  // undefined, and a pointer field there would be freed as if it were a value.
  slot.storage.resize((bytes + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t) + 1);
  std::memset(static_cast<void*>(slot.storage.data()), 0, slot.storage.size() * sizeof(std::max_align_t));
  return slot.storage.data();
}

namespace {

// A pointer the description does not mark [unique] or [ptr] is one the object
// reads or writes through without looking: it is never handed an absent one.
bool MustBeThere(const ParamInfo& p) { return !(p.flags & typelib::kParamUnique); }

}  // namespace

HRESULT StubFrame::ReadInArgs(WireReader& r) {
  constexpr HRESULT kBadData = RPC_E_INVALID_DATA;
  for (int i = 0; i < m_method.paramCount; ++i) {
    const ParamInfo& p = m_method.params[i];
    Slot& slot = m_slots[i];
    const bool in = p.flags & typelib::kParamIn;
    const IID* iid = Marshaller::InterfaceIid(m_method, p, m_argv.data());
    HRESULT hr = S_OK;
    if (Marshaller::IsArray(p)) {
      const TypeDesc element = Marshaller::Pointee(p);
      const size_t size = Marshaller::ValueSize(element);
      slot.count = r.U32();
      const bool has = r.U8() != 0;
      if (r.Failed() || size == 0 || slot.count > kMaxFrameSize / size) return kBadData;
      // An absent array of no elements gives the object nothing to read or write.
      if (!has && slot.count > 0 && MustBeThere(p)) return RPC_X_NULL_REF_POINTER_HR;
      // Each element sent takes a byte at least: a count the frame cannot hold is refused before any allocation.
      if (has && in && !r.Has(slot.count, 1)) return kBadData;
      auto* data = static_cast<uint8_t*>(Allocate(slot, size_t{slot.count} * size));
      slot.read = true;
      slot.pointer = has ? data : nullptr;
      m_argv[i] = &slot.pointer;
      if (has && in)
        for (uint32_t k = 0; k < slot.count && SUCCEEDED(hr); ++k)
          hr = m_marshaller.ReadValue(r, element, data + k * size, iid);
    } else if (Marshaller::IsPointer(p)) {
      const TypeDesc pointee = Marshaller::Pointee(p);
      if (pointee.indirection != 0) return DISP_E_BADVARTYPE;
      const bool has = r.U8() != 0;
      if (r.Failed()) return kBadData;
      if (!has && MustBeThere(p)) return RPC_X_NULL_REF_POINTER_HR;
      void* value = Allocate(slot, Marshaller::ValueSize(pointee));
      slot.read = true;
      slot.pointer = has ? value : nullptr;
      m_argv[i] = &slot.pointer;
      if (has && in) hr = m_marshaller.ReadValue(r, pointee, value, iid);
    } else {
      m_argv[i] = Allocate(slot, Marshaller::ValueSize(p.type));
      slot.read = true;
      hr = m_marshaller.ReadValue(r, p.type, m_argv[i], iid);
    }
    if (FAILED(hr)) return hr;
  }
  // An array's element count must be what its size parameter says.
  for (int i = 0; i < m_method.paramCount; ++i) {
    const ParamInfo& p = m_method.params[i];
    if (Marshaller::IsArray(p) && m_slots[i].count != Marshaller::IntegerArg(m_method, m_argv.data(), p.sizeIs))
      return kBadData;
  }
  return S_OK;
}

HRESULT StubFrame::WriteOutArgs(WireWriter& w) {
  for (int i = 0; i < m_method.paramCount; ++i) {
    const ParamInfo& p = m_method.params[i];
    if (!(p.flags & typelib::kParamOut)) continue;
    const Slot& slot = m_slots[i];
    const TypeDesc element = Marshaller::Pointee(p);
    const IID* iid = Marshaller::InterfaceIid(m_method, p, m_argv.data());
    HRESULT hr = S_OK;
    if (Marshaller::IsArray(p)) {
      uint64_t count = slot.pointer ? slot.count : 0;
      if (p.lengthIs >= 0)
        count = std::min<uint64_t>(count, Marshaller::IntegerArg(m_method, m_argv.data(), p.lengthIs));
      w.U32(static_cast<uint32_t>(count));
      const size_t size = Marshaller::ValueSize(element);
      for (uint64_t k = 0; k < count && SUCCEEDED(hr); ++k)
        hr = m_marshaller.WriteValue(w, element, static_cast<const uint8_t*>(slot.pointer) + k * size, iid);
    } else if (Marshaller::IsPointer(p)) {
      w.U8(slot.pointer != nullptr);
      if (slot.pointer) hr = m_marshaller.WriteValue(w, element, slot.pointer, iid);
    }
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

StubFrame::~StubFrame() {
  for (int i = 0; i < m_method.paramCount; ++i) {
    const ParamInfo& p = m_method.params[i];
    Slot& slot = m_slots[i];
    if (!slot.read) continue;
    if (Marshaller::IsArray(p)) {
      const TypeDesc element = Marshaller::Pointee(p);
      const size_t size = Marshaller::ValueSize(element);
      auto* data = reinterpret_cast<uint8_t*>(slot.storage.data());
      for (uint32_t k = 0; k < slot.count; ++k) Marshaller::FreeValue(element, data + k * size);
    } else if (Marshaller::IsPointer(p)) {
      Marshaller::FreeValue(Marshaller::Pointee(p), slot.storage.data());
    } else {
      Marshaller::FreeValue(p.type, slot.storage.data());
    }
  }
}

}  // namespace qn
