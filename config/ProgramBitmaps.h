// The program's pictures by their resource numbers, drawn here: its icon, the wizard's
// watermark beside exterior pages, the header picture and the header strip of
// interior pages, the mailbox tree's node and check-box images and the status
// list's transaction images.
#pragma once

#include <QPixmap>

#include "Win32Types.h"

constexpr UINT kProgramIcon = 128;        // 32 x 32
constexpr UINT kWatermarkBitmap = 130;    // 164 x 314
constexpr UINT kHeaderBitmap = 132;       // 49 x 49
constexpr UINT kHeaderStripBitmap = 134;  // 600 x 60
// Strips of 16 x 16 images. Nodes: 0 mailbox and public folders, 1 server,
// 2 folder, 3 calendar, 4 contacts, 5 deleted items, 6 drafts, 7 inbox,
// 8 journal, 9 junk e-mail, 10 notes, 11 outbox, 12 sent items, 13 tasks.
// Check boxes: 0 none, 1 not checked, 2 partially checked, 3 checked.
constexpr UINT kNodeImagesBitmap = 140;   // 224 x 16
constexpr UINT kStateImagesBitmap = 142;  // 64 x 16
// Transactions by status: 0 complete (a green tick), 1 warning (a yellow
// exclamation mark), 2 error (a red cross), 3 any other (empty).
constexpr UINT kStatusImagesBitmap = 170;  // 64 x 16

// A null pixmap for another number.
QPixmap ProgramBitmap(UINT id);
