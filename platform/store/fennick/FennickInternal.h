// What the library's own objects tell each other in-process: the state behind
// a message or an attachment object handed back to the library.
#pragma once

#include <memory>

#include "AttachmentState.h"
#include "MessageState.h"
#include "Unknwn.h"

struct IFennickMessageState : IUnknown {
  static constexpr IID kIID = {0x0A8B5CC5, 0xA155, 0x423F, {0xB7, 0xF0, 0xAD, 0xA6, 0x65, 0x53, 0x3F, 0xF8}};
  virtual std::shared_ptr<qn::store::MessageState> State() = 0;

 protected:
  ~IFennickMessageState() = default;
};

struct IFennickAttachmentState : IUnknown {
  static constexpr IID kIID = {0x7D5E6850, 0xE15B, 0x4B74, {0xAD, 0x87, 0xA0, 0xC6, 0x55, 0xAE, 0x5C, 0x35}};
  virtual std::shared_ptr<qn::store::AttachmentState> State() = 0;

 protected:
  ~IFennickAttachmentState() = default;
};
