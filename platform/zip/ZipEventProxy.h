// Raises the events of IZipComponentEvents to every advised sink, with the
// parameter lists of the event interface (by reference where a sink answers).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ConnectionPoint.h"
#include "OleAuto.h"

namespace qn::zip {

class ZipEventProxy {
 public:
  explicit ZipEventProxy(const qn::ConnectionPoint& point) : m_point(point) {}

  // 6002: TRUE when a sink announces a source, whose name it sets in name.
  bool FireQuerySourceName(LONG index, std::u16string& name) const;
  // 6003: one answer of the sinks; data comes in empty and done FALSE.
  void FireReadSourceData(LONG index, std::u16string_view name, VARIANT& data, VARIANT_BOOL& done) const;
  // 6004: storedName comes in as the name the file would be stored under.
  void FireNameStoredFile(std::u16string& storedName, std::u16string_view sourceFile) const;
  // 6103.
  void FireWarning(std::u16string_view text, LONG code) const;

 private:
  // args in the event's parameter order; what the sinks answer is left in the
  // storage the by-reference arguments point at.
  void Fire(DISPID dispid, std::vector<VARIANT>& args) const;

  const qn::ConnectionPoint& m_point;
};

}  // namespace qn::zip
