// A list of servers of the organisation, read when the list was made;
// its enumeration hands out one element at a time.
#pragma once

#include "CFennickElementList.h"

class CFennickExchangeServerList : public CFennickElementList<CFennickExchangeServerList, IFennickExchangeServerList> {
 public:
  DECLARE_NO_REGISTRY()
  DECLARE_NOT_AGGREGATABLE(CFennickExchangeServerList)
  BEGIN_COM_MAP(CFennickExchangeServerList)
    COM_INTERFACE_ENTRY(IFennickExchangeServerList)
    COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()

  static constexpr std::string_view kCountCall = "IFennickExchangeServerList::get_Count";
  static constexpr std::string_view kNewEnumCall = "IFennickExchangeServerList::get__NewEnum";
  static constexpr qn::store::WalkKind kWalk = qn::store::WalkKind::Servers;
};
