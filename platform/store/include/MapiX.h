// MAPI's process functions: start-up, the MAPI heap and row-set helpers.
// Memory that MAPI hands out is freed with MAPIFreeBuffer; a block made with
// MAPIAllocateMore is freed together with the block it was linked to.
#pragma once

#include "MapiCode.h"
#include "MapiDefs.h"
#include "OleTypes.h"

struct MAPIINIT_0 {
  ULONG ulVersion;
  ULONG ulFlags;
};
typedef MAPIINIT_0* LPMAPIINIT_0;
typedef MAPIINIT_0 MAPIINIT;

// Start-up and shut-down, counted per process: every successful
// MAPIInitialize needs one MAPIUninitialize.
HRESULT MAPIInitialize(LPVOID lpMapiInit);
void MAPIUninitialize();

// The MAPI heap.
SCODE MAPIAllocateBuffer(ULONG cbSize, LPVOID* lppBuffer);
SCODE MAPIAllocateMore(ULONG cbSize, LPVOID lpObject, LPVOID* lppBuffer);
ULONG MAPIFreeBuffer(LPVOID lpBuffer);

// Row sets: FreeProws frees every row's property array and then the set.
void FreeProws(LPSRowSet lpRows);

// Finds a property in an array by tag; a PT_UNSPECIFIED tag matches by id.
LPSPropValue PpropFindProp(LPSPropValue lpPropArray, ULONG cValues, ULONG ulPropTag);
