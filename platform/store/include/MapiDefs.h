// MAPI's base types, property tags, structures and the IMAPITable interface,
// with MAPI's names, values and layouts. Text is UTF-16 (LPWSTR is char16_t*).
#pragma once

#include "Unknwn.h"
#include "Win32Types.h"

// Defines the structures, constants and table interface through which MAPI properties and rows are
// exchanged. A property travels as an SPropValue: its tag packs a type and an id, and the type
// tells which member of the _PV union holds the value. Tag arrays, sort orders and restriction
// trees describe what a caller wants from an IMAPITable, which hands back its rows as an SRowSet.
// Several structures end in an array of MAPI_DIM elements that is really as long as the count
// before it, so their size comes from the Cb macros and not from sizeof.
#define MAPI_DIM 1

typedef ULONG_PTR BOOKMARK;

// ---------------------------------------------------------------------------
// Property tags: the low 16 bits are the type, the high 16 bits the id.
#define PROP_TYPE_MASK 0x0000FFFFu
#define PROP_TYPE(ulPropTag) (static_cast<ULONG>(ulPropTag) & PROP_TYPE_MASK)
#define PROP_ID(ulPropTag) (static_cast<ULONG>(ulPropTag) >> 16)
// PROP_TAG(PT_UNICODE, 0x3001) gives 0x3001001F, from which PROP_TYPE takes 0x001F and PROP_ID
// 0x3001. The type is or-ed in unmasked, so a type wider than 16 bits would spill into the id.
#define PROP_TAG(ulPropType, ulPropID) ((static_cast<ULONG>(ulPropID) << 16) | static_cast<ULONG>(ulPropType))
// Keeps the id and swaps the type: 0x3001001F changed to PT_ERROR becomes 0x3001000A, which still
// matches the property by id but no longer by whole tag.
#define CHANGE_PROP_TYPE(ulPropTag, ulPropType) \
  ((static_cast<ULONG>(0xFFFF0000u) & static_cast<ULONG>(ulPropTag)) | static_cast<ULONG>(ulPropType))
#define PROP_ID_NULL 0
#define PROP_ID_INVALID 0xFFFF
#define PR_NULL PROP_TAG(PT_NULL, PROP_ID_NULL)

// Property types.
#define PT_UNSPECIFIED 0x0000u
#define PT_NULL 0x0001u
#define PT_I2 0x0002u
#define PT_LONG 0x0003u
#define PT_R4 0x0004u
#define PT_DOUBLE 0x0005u
#define PT_CURRENCY 0x0006u
#define PT_APPTIME 0x0007u
#define PT_ERROR 0x000Au
#define PT_BOOLEAN 0x000Bu
#define PT_OBJECT 0x000Du
#define PT_I8 0x0014u
#define PT_STRING8 0x001Eu
#define PT_UNICODE 0x001Fu
#define PT_SYSTIME 0x0040u
#define PT_CLSID 0x0048u
#define PT_BINARY 0x0102u
#define PT_SHORT PT_I2
#define PT_I4 PT_LONG
#define PT_FLOAT PT_R4
#define PT_R8 PT_DOUBLE
#define PT_LONGLONG PT_I8
#define PT_TSTRING PT_UNICODE
// Or-ed into a base type to mean an array of it: PT_LONG with this flag is 0x1003, and the value
// is then in MVl instead of l.
#define MV_FLAG 0x1000u
#define MV_INSTANCE 0x2000u

// Named-property ids start here; everything below is a fixed MAPI id.
#define MAPI_NAMED_PROP_FIRST 0x8000u
#define MAPI_NAMED_PROP_LAST 0xFFFEu

// Flags shared by several calls.
#define MAPI_UNICODE 0x80000000u
#define MAPI_CREATE 0x00000002u
#define MAPI_MODIFY 0x00000001u
#define MAPI_BEST_ACCESS 0x00000010u
#define MAPI_DEFERRED_ERRORS 0x00000008u
// Has the same value as MAPI_DEFERRED_ERRORS, as MAPI_MULTITHREAD_NOTIFICATIONS has as
// MAPI_MODIFY; a flag means something only for the call it is passed to.
#define MAPI_NO_COINIT 0x00000008u
#define MAPI_MULTITHREAD_NOTIFICATIONS 0x00000001u
#define MAPI_NT_SERVICE 0x00010000u
#define MAPI_INIT_VERSION 0

// ---------------------------------------------------------------------------
// Property values.
struct SBinary {
  ULONG cb;
  LPBYTE lpb;
};
typedef SBinary* LPSBinary;

struct SShortArray {
  ULONG cValues;
  SHORT* lpi;
};
struct SLongArray {
  ULONG cValues;
  LONG* lpl;
};
struct SLPSTRArray {
  ULONG cValues;
  LPSTR* lppszA;
};
struct SBinaryArray {
  ULONG cValues;
  SBinary* lpbin;
};
struct SWStringArray {
  ULONG cValues;
  LPWSTR* lppszW;
};
struct SDateTimeArray {
  ULONG cValues;
  FILETIME* lpft;
};

union CURRENCY {
  struct {
    ULONG Lo;
    LONG Hi;
  } s;
  // Overlays Lo and Hi as one signed number scaled by 10,000, so an amount of 1.5 is stored as
  // 15000.
  LONGLONG int64;
};

// Nothing in the union records which member was written; read only the one that PROP_TYPE of the
// accompanying tag selects.
union _PV {
  SHORT i;
  LONG l;
  ULONG ul;
  float flt;
  double dbl;
  // Only 16 bits wide: setting a boolean leaves the union's other bytes as they were, so reading
  // it back through l or ul can give a non-zero value for false.
  USHORT b;
  CURRENCY cur;
  double at;
  FILETIME ft;
  LPSTR lpszA;
  SBinary bin;
  LPWSTR lpszW;
  GUID* lpguid;
  LARGE_INTEGER li;
  SShortArray MVi;
  SLongArray MVl;
  SLPSTRArray MVszA;
  SBinaryArray MVbin;
  SWStringArray MVszW;
  SDateTimeArray MVft;
  LONG err;
  LONG x;
};

struct SPropValue {
  ULONG ulPropTag;
  // Fills the four bytes after the tag so that Value, which holds 64-bit members, starts at offset
  // 8.
  ULONG dwAlignPad;
  _PV Value;
};
typedef SPropValue* LPSPropValue;

struct SPropTagArray {
  ULONG cValues;
  ULONG aulPropTag[MAPI_DIM];
};
typedef SPropTagArray* LPSPropTagArray;

// Counts from the array's offset, because sizeof already includes one element: three tags need 4 +
// 3 * 4 = 16 bytes.
#define CbNewSPropTagArray(_ctag) (offsetof(SPropTagArray, aulPropTag) + (_ctag) * sizeof(ULONG))
// Reads cValues from the array itself, so the count must be set before this is used.
#define CbSPropTagArray(_lparray) (offsetof(SPropTagArray, aulPropTag) + (_lparray)->cValues * sizeof(ULONG))
// Declares a variable with room for a fixed number of tags and no heap block. Its type is distinct
// from SPropTagArray though laid out alike, so it needs a cast to LPSPropTagArray when passed on.
#define SizedSPropTagArray(_ctag, _name) \
  struct _SPropTagArray_##_name {        \
    ULONG cValues;                       \
    ULONG aulPropTag[_ctag];             \
  } _name

struct SPropProblem {
  ULONG ulIndex;
  ULONG ulPropTag;
  LONG scode;
};
struct SPropProblemArray {
  ULONG cProblem;
  SPropProblem aProblem[MAPI_DIM];
};
typedef SPropProblemArray* LPSPropProblemArray;

// ---------------------------------------------------------------------------
// Rows.
struct SRow {
  ULONG ulAdrEntryPad;
  ULONG cValues;
  // A block of its own for each row, which is why a row set is released with FreeProws; freeing
  // just the set would leak these arrays.
  LPSPropValue lpProps;
};
typedef SRow* LPSRow;

struct SRowSet {
  ULONG cRows;
  SRow aRow[MAPI_DIM];
};
typedef SRowSet* LPSRowSet;

// offsetof also covers any padding between cRows and the first row, which pointer alignment brings
// in on 64-bit builds. A count of 0 gives the size of a valid empty set.
#define CbNewSRowSet(_crow) (offsetof(SRowSet, aRow) + (_crow) * sizeof(SRow))

// ---------------------------------------------------------------------------
// Sort orders.
#define TABLE_SORT_ASCEND 0x00000000u
#define TABLE_SORT_DESCEND 0x00000001u
#define TABLE_SORT_COMBINE 0x00000002u

struct SSortOrder {
  ULONG ulPropTag;
  ULONG ulOrder;
};
typedef SSortOrder* LPSSortOrder;

struct SSortOrderSet {
  ULONG cSorts;
  // The first cCategories entries of aSort are grouping columns, so this may not exceed cSorts,
  // nor cExpanded exceed this; a plain sort has 0 in both.
  ULONG cCategories;
  ULONG cExpanded;
  SSortOrder aSort[MAPI_DIM];
};
typedef SSortOrderSet* LPSSortOrderSet;

#define CbNewSSortOrderSet(_csort) (offsetof(SSortOrderSet, aSort) + (_csort) * sizeof(SSortOrder))
#define CbSSortOrderSet(_lpset) (offsetof(SSortOrderSet, aSort) + (_lpset)->cSorts * sizeof(SSortOrder))
#define SizedSSortOrderSet(_csort, _name) \
  struct _SSortOrderSet_##_name {         \
    ULONG cSorts;                         \
    ULONG cCategories;                    \
    ULONG cExpanded;                      \
    SSortOrder aSort[_csort];             \
  } _name

// ---------------------------------------------------------------------------
// Restrictions.
#define RES_AND 0x00000000u
#define RES_OR 0x00000001u
#define RES_NOT 0x00000002u
#define RES_CONTENT 0x00000003u
#define RES_PROPERTY 0x00000004u
#define RES_COMPAREPROPS 0x00000005u
#define RES_BITMASK 0x00000006u
#define RES_SIZE 0x00000007u
#define RES_EXIST 0x00000008u
#define RES_SUBRESTRICTION 0x00000009u
#define RES_COMMENT 0x0000000Au

#define RELOP_LT 0u
#define RELOP_LE 1u
#define RELOP_GT 2u
#define RELOP_GE 3u
#define RELOP_EQ 4u
#define RELOP_NE 5u
#define RELOP_RE 6u

#define BMR_EQZ 0u
#define BMR_NEZ 1u

// Fuzzy levels of a content restriction.
#define FL_FULLSTRING 0x00000000u
#define FL_SUBSTRING 0x00000001u
#define FL_PREFIX 0x00000002u
#define FL_IGNORECASE 0x00010000u
#define FL_IGNORENONSPACE 0x00020000u
#define FL_LOOSE 0x00040000u

struct SRestriction;
typedef SRestriction* LPSRestriction;

struct SAndRestriction {
  ULONG cRes;
  // Points to cRes restrictions lying one after another, not to an array of pointers; a NOT node's
  // lpRes is a single one.
  LPSRestriction lpRes;
};
struct SOrRestriction {
  ULONG cRes;
  LPSRestriction lpRes;
};
struct SNotRestriction {
  ULONG ulReserved;
  LPSRestriction lpRes;
};
struct SContentRestriction {
  ULONG ulFuzzyLevel;
  ULONG ulPropTag;
  LPSPropValue lpProp;
};
struct SPropertyRestriction {
  ULONG relop;
  ULONG ulPropTag;
  LPSPropValue lpProp;
};
struct SComparePropsRestriction {
  ULONG relop;
  ULONG ulPropTag1;
  ULONG ulPropTag2;
};
struct SBitMaskRestriction {
  ULONG relBMR;
  ULONG ulPropTag;
  // The property is and-ed with this mask before the test: value 0x11 with mask 0x01 leaves 0x01,
  // which matches BMR_NEZ and not BMR_EQZ.
  ULONG ulMask;
};
struct SSizeRestriction {
  ULONG relop;
  ULONG ulPropTag;
  ULONG cb;
};
struct SExistRestriction {
  ULONG ulReserved1;
  ULONG ulPropTag;
  ULONG ulReserved2;
};
struct SSubRestriction {
  ULONG ulSubObject;
  LPSRestriction lpRes;
};
struct SCommentRestriction {
  ULONG cValues;
  LPSRestriction lpRes;
  LPSPropValue lpProp;
};

// One node of a condition tree: rt says which union member is valid, and AND, OR, NOT, sub-object
// and comment nodes lead to further nodes through lpRes. Code that walks the tree must switch on
// rt before it touches res.
struct SRestriction {
  ULONG rt;
  union {
    SComparePropsRestriction resCompareProps;
    SAndRestriction resAnd;
    SOrRestriction resOr;
    SNotRestriction resNot;
    SContentRestriction resContent;
    SPropertyRestriction resProperty;
    SBitMaskRestriction resBitMask;
    SSizeRestriction resSize;
    SExistRestriction resExist;
    SSubRestriction resSub;
    SCommentRestriction resComment;
  } res;
};

// ---------------------------------------------------------------------------
// Named properties.
#define MNID_ID 0u
#define MNID_STRING 1u

struct MAPINAMEID {
  GUID* lpguid;
  // MNID_ID selects lID and MNID_STRING selects lpwstrName; a zeroed structure therefore reads as
  // a numeric name.
  ULONG ulKind;
  union {
    LONG lID;
    LPWSTR lpwstrName;
  } Kind;
};
typedef MAPINAMEID* LPMAPINAMEID;

// ---------------------------------------------------------------------------
// Extended error information.
struct MAPIERROR {
  ULONG ulVersion;
  LPWSTR lpszError;
  LPWSTR lpszComponent;
  ULONG ulLowLevelError;
  ULONG ulContext;
};
typedef MAPIERROR* LPMAPIERROR;
#define MAPI_ERROR_VERSION 0x00000000u

// ---------------------------------------------------------------------------
// Tables.
#define TBL_ASYNC 0x00000001u
#define TBL_BATCH 0x00000002u
#define TBL_NOWAIT 0x00000001u
#define TBL_ALL_COLUMNS 0x00000001u
#define TBL_NOADVANCE 0x00000001u

// Values 0 to 2 are fixed positions, so a bookmark made by CreateBookmark must have another value
// for SeekRow to tell them apart.
#define BOOKMARK_BEGINNING (static_cast<BOOKMARK>(0))
#define BOOKMARK_CURRENT (static_cast<BOOKMARK>(1))
#define BOOKMARK_END (static_cast<BOOKMARK>(2))

#define DIR_BACKWARD 0x00000001u

#define TBLSTAT_COMPLETE 0u
#define TBLSTAT_SORTING 9u
#define TBLSTAT_RESTRICTING 14u
#define TBLTYPE_SNAPSHOT 0u
#define TBLTYPE_KEYSET 1u
#define TBLTYPE_DYNAMIC 2u

// An entry identifier: flags and the provider's bytes.
struct ENTRYID {
  BYTE abFlags[4];
  // The identifier's real length is not stored in the structure and has to travel beside it as a
  // byte count.
  BYTE ab[MAPI_DIM];
};
typedef ENTRYID* LPENTRYID;

struct IMAPIAdviseSink;

// The MAPI table: rows of property values with a cursor, a column set, a
// restriction and a sort order. Slot order is MAPI's.
struct IMAPITable : IUnknown {
  static constexpr IID kIID = {0x00020301, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
  STDMETHOD(GetLastError)(HRESULT hResult, ULONG ulFlags, LPMAPIERROR* lppMAPIError) = 0;
  STDMETHOD(Advise)(ULONG ulEventMask, IMAPIAdviseSink* lpAdviseSink, ULONG* lpulConnection) = 0;
  STDMETHOD(Unadvise)(ULONG ulConnection) = 0;
  STDMETHOD(GetStatus)(ULONG* lpulTableStatus, ULONG* lpulTableType) = 0;
  STDMETHOD(SetColumns)(LPSPropTagArray lpPropTagArray, ULONG ulFlags) = 0;
  STDMETHOD(QueryColumns)(ULONG ulFlags, LPSPropTagArray* lpPropTagArray) = 0;
  STDMETHOD(GetRowCount)(ULONG ulFlags, ULONG* lpulCount) = 0;
  STDMETHOD(SeekRow)(BOOKMARK bkOrigin, LONG lRowCount, LONG* lplRowsSought) = 0;
  STDMETHOD(SeekRowApprox)(ULONG ulNumerator, ULONG ulDenominator) = 0;
  STDMETHOD(QueryPosition)(ULONG* lpulRow, ULONG* lpulNumerator, ULONG* lpulDenominator) = 0;
  STDMETHOD(FindRow)(LPSRestriction lpRestriction, BOOKMARK bkOrigin, ULONG ulFlags) = 0;
  STDMETHOD(Restrict)(LPSRestriction lpRestriction, ULONG ulFlags) = 0;
  STDMETHOD(CreateBookmark)(BOOKMARK* lpbkPosition) = 0;
  STDMETHOD(FreeBookmark)(BOOKMARK bkPosition) = 0;
  STDMETHOD(SortTable)(LPSSortOrderSet lpSortCriteria, ULONG ulFlags) = 0;
  STDMETHOD(QuerySortOrder)(LPSSortOrderSet* lppSortCriteria) = 0;
  // A negative lRowCount reads backward from the cursor. Fewer rows than asked for may come back,
  // so a loop ends on a set with cRows of 0, which must still be freed.
  STDMETHOD(QueryRows)(LONG lRowCount, ULONG ulFlags, LPSRowSet* lppRows) = 0;
  STDMETHOD(Abort)() = 0;
  STDMETHOD(ExpandRow)
  (ULONG cbInstanceKey, LPBYTE pbInstanceKey, ULONG ulRowCount, ULONG ulFlags, LPSRowSet* lppRows,
   ULONG* lpulMoreRows) = 0;
  STDMETHOD(CollapseRow)(ULONG cbInstanceKey, LPBYTE pbInstanceKey, ULONG ulFlags, ULONG* lpulRowCount) = 0;
  STDMETHOD(WaitForCompletion)(ULONG ulFlags, ULONG ulTimeout, ULONG* lpulTableStatus) = 0;
  STDMETHOD(GetCollapseState)
  (ULONG ulFlags, ULONG cbInstanceKey, LPBYTE lpbInstanceKey, ULONG* lpcbCollapseState, LPBYTE* lppbCollapseState) = 0;
  STDMETHOD(SetCollapseState)(ULONG ulFlags, ULONG cbCollapseState, LPBYTE pbCollapseState, BOOKMARK* lpbkLocation) = 0;

 protected:
  // Protected and non-virtual, so that deleting through an interface pointer does not compile; an
  // object's life is ended by Release.
  ~IMAPITable() = default;
};
typedef IMAPITable* LPMAPITABLE;
inline constexpr const IID& IID_IMAPITable = IMAPITable::kIID;
