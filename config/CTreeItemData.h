// The record of one node of the mailbox tree: what the node stands for in the
// service's selection lists, its check state and whether its children have
// been read.
#pragma once

#include <map>
#include <string>

#include "CComPtr.h"
#include "QnTarvLib.h"

struct CTreeItemData {
  enum Type : int { kNone = 0, kServer = 1, kMailbox = 2, kFolder = 3, kPublicFolders = 4 };
  // Property numbers of `properties`.
  static constexpr int kStoreDN = 1;
  static constexpr int kEmailAddress = 2;

  bool expanded = false;
  int type = kNone;
  ProcessingStatus state = PSNotChecked;
  std::u16string name;
  std::u16string key;
  CComPtr<IUnknown> object;  // a server node's outside server object
  std::map<int, std::u16string> properties;
};
