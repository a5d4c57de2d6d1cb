// A list of groups or sub-groups of the organisation, read when the list was made;
// its enumeration hands out one element at a time.
#pragma once

#include "CFennickElementList.h"

class CFennickExchangeGroupList : public CFennickElementList<CFennickExchangeGroupList, IFennickExchangeGroupList> {
 public:
  DECLARE_NO_REGISTRY()
  DECLARE_NOT_AGGREGATABLE(CFennickExchangeGroupList)
  BEGIN_COM_MAP(CFennickExchangeGroupList)
    COM_INTERFACE_ENTRY(IFennickExchangeGroupList)
    COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()

  static constexpr std::string_view kCountCall = "IFennickExchangeGroupList::get_Count";
  static constexpr std::string_view kNewEnumCall = "IFennickExchangeGroupList::get__NewEnum";
  static constexpr qn::store::WalkKind kWalk = qn::store::WalkKind::Groups;
};
